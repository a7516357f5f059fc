#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace kerravo {

// The look-up as QML reaches it: the same catalogue, the same fallbacks and the
// same filling as the typed getters. A QML binding that reads localeName
// re-evaluates when the language changes.
class MessageLookup : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localeName READ localeName NOTIFY localeChanged)

public:
    explicit MessageLookup(QObject *parent = nullptr);
    ~MessageLookup() override;

    // The current locale name; empty before the first load.
    QString localeName() const;

    // The text of a key with its arguments (texts or whole numbers), or its
    // English default. An unknown key is logged and shown as itself.
    Q_INVOKABLE QString message(const QString &key, const QVariantList &args = {}) const;

    // The look-up of a name known only at run time (a mode, a layout, a stored
    // language name): its text, or the name unchanged.
    Q_INVOKABLE QString byName(const QString &name) const;

    // Loads a locale by its stored text form ("en", "zh_CN", ...).
    Q_INVOKABLE void load(const QString &localeName);

signals:
    void localeChanged();

private:
    int listenerId_ = 0;
};

} // namespace kerravo
