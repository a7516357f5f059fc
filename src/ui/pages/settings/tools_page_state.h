#pragma once

// The tools page: the navigation's "more" pages as feature cards, and the
// language choice beside the settings entries.

#include "l10n/message_lookup.h"
#include "runtime/subscription.h"
#include "ui/pages/settings/settings_services.h"
#include "ui/widgets/page_state.h"
#include "ui/widgets/row_list_model.h"

#include <vector>

namespace kerravo {

class ToolsPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT

    // {iconName, title, description, document} per item, in the navigation's order.
    Q_PROPERTY(RowListModel *features READ featuresModel CONSTANT)
    Q_PROPERTY(QString languageText READ languageText NOTIFY languageTextChanged)
    // The stored locale ("" for none) and the options of the language dialog.
    Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
    Q_PROPERTY(QStringList localeOptions READ localeOptions CONSTANT)
    Q_PROPERTY(QStringList localeOptionTexts READ localeOptionTexts NOTIFY languageTextChanged)

public:
    explicit ToolsPageState(QObject *parent = nullptr);
    ~ToolsPageState() override { dispose(); }

    // The feature rows, as the list model serves them.
    QVariantList features() const;
    RowListModel *featuresModel() { return &featuresModel_; }
    QString languageText() const;
    QString locale() const;
    QStringList localeOptions() const;
    QStringList localeOptionTexts() const;

    // The language dialog's answer: an option key ("" for Default), or
    // undefined when it was dismissed, which writes nothing.
    Q_INVOKABLE void chooseLocale(const QVariant &choice);

signals:
    void languageTextChanged();
    void localeChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    // The features' model, then the properties.
    void publish();
    SettingsServices services_;
    std::vector<Subscription> subs_;
    // The page's texts follow the language.
    MessageLookup language_;
    RowListModel featuresModel_{{"iconName", "title", "description", "document"},
                                QStringLiteral("document"),
                                [this] { return features(); },
                                this};
};

} // namespace kerravo
