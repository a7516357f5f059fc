#pragma once

// The list and map editors' rules: every change makes a new list or map and
// hands it to the owner through `changed`; the editors keep no copy beyond
// what the owner gave them.

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

namespace kerravo {

// Moves one element as a reorderable list reports it: `to` counts positions
// before the move, so a move down lands one place earlier.
template <typename T> QList<T> reordered(QList<T> list, qsizetype from, qsizetype to) {
    if (from < 0 || from >= list.size() || to < 0 || to > list.size())
        return list;
    if (from < to)
        --to;
    T moved = list.takeAt(from);
    list.insert(to, std::move(moved));
    return list;
}

using MapEntry = std::pair<QString, QString>;
using MapEntries = QList<MapEntry>;

QString validateListItem(const QStringList &items, const QString &text, const std::optional<QString> &edited);
// edited: the item being edited (none when adding); the first equal element
// is replaced.
QStringList addOrEditListItem(QStringList items, const QString &result, const std::optional<QString> &edited);
QStringList removeListItem(QStringList items, const QString &item);

QString validateMapKey(const MapEntries &entries, const QString &text,
                       const std::optional<QString> &editedKey);
// The edited entry stays at its place even when its key changed.
MapEntries addOrEditMapEntry(MapEntries entries, const MapEntry &result,
                             const std::optional<QString> &editedKey);
MapEntries removeMapEntry(MapEntries entries, const MapEntry &entry);

class ListEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QStringList items READ items WRITE setItems NOTIFY itemsChanged)
    // One row per element, keyed by text and position so equal texts (a
    // hand-edited file) still get rows of their own: {key, text}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY itemsChanged)

public:
    using QObject::QObject;
    QStringList items() const { return items_; }
    void setItems(const QStringList &items);
    QVariantList rows() const;

    // editedIndex < 0: adding.
    Q_INVOKABLE QString validate(const QString &text, int editedIndex) const;
    Q_INVOKABLE void commit(const QString &result, int editedIndex);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void move(int from, int to);

signals:
    void itemsChanged();
    // The new list for the owner.
    void changed(const QStringList &items);

private:
    std::optional<QString> itemAt(int index) const;
    QStringList items_;
};

class MapEditorModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // In order: {key, value}.
    Q_PROPERTY(QVariantList entries READ entries WRITE setEntries NOTIFY entriesChanged)

public:
    using QObject::QObject;
    QVariantList entries() const;
    void setEntries(const QVariantList &entries);
    const MapEntries &mapEntries() const { return entries_; }
    void setMapEntries(MapEntries entries);

    Q_INVOKABLE QString validateKey(const QString &text, int editedIndex) const;
    Q_INVOKABLE void commit(const QString &key, const QString &value, int editedIndex);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void move(int from, int to);

signals:
    void entriesChanged();
    // The new entries for the owner, in their order.
    void changed(const QVariantList &entries);

private:
    void emitChanged(MapEntries next);
    std::optional<QString> keyAt(int index) const;
    MapEntries entries_;
};

} // namespace kerravo
