/*
 * Computes edited lists and maps for two QML models. A model turns the row index into the item or
 * key it stands for, passes a copy of its data to the free functions, and emits the result through
 * changed. Its own data stays as it was until the owner sets the new value, which then raises
 * itemsChanged or entriesChanged. An index that names no row becomes an empty optional, which the
 * functions take as adding.
 */
#include "ui/widgets/editors.h"

#include "l10n/app_messages.h"

namespace kerravo {

QString validateListItem(const QStringList &items, const QString &text,
                         const std::optional<QString> &edited) {
    // Keeping the edited item's own text is no duplicate: with a and b in the list, editing a
    // accepts a and refuses b.
    if (!items.contains(text) || (edited && text == *edited))
        return {};
    return appMessages().existsTip(appMessages().value());
}

QStringList addOrEditListItem(QStringList items, const QString &result,
                              const std::optional<QString> &edited) {
    if (!edited) {
        items.append(result);
        return items;
    }
    const qsizetype at = items.indexOf(*edited);
    // If the edited text is no longer in the list, the list comes back unchanged and the result
    // isn't appended.
    if (at >= 0)
        items[at] = result;
    return items;
}

QStringList removeListItem(QStringList items, const QString &item) {
    items.removeOne(item);
    return items;
}

QString validateMapKey(const MapEntries &entries, const QString &text,
                       const std::optional<QString> &editedKey) {
    // Tested before the search, which would otherwise find the edited entry itself and refuse its
    // unchanged key.
    if (editedKey && text == *editedKey)
        return {};
    for (const MapEntry &e : entries)
        if (e.first == text)
            return appMessages().existsTip(appMessages().key());
    return {};
}

MapEntries addOrEditMapEntry(MapEntries entries, const MapEntry &result,
                             const std::optional<QString> &editedKey) {
    if (!editedKey) {
        entries.append(result);
        return entries;
    }
    for (MapEntry &e : entries)
        if (e.first == *editedKey) {
            // The whole pair is replaced, key included, so a renamed entry needs no removal and no
            // second insertion.
            e = result;
            break;
        }
    return entries;
}

MapEntries removeMapEntry(MapEntries entries, const MapEntry &entry) {
    // Key and value must both match for an entry to go.
    entries.removeOne(entry);
    return entries;
}

void ListEditorModel::setItems(const QStringList &items) {
    // Setting an equal list raises no signal, so an owner that writes back what it already gave
    // causes no further round of updates.
    if (items_ == items)
        return;
    items_ = items;
    emit itemsChanged();
}

QVariantList ListEditorModel::rows() const {
    QVariantList out;
    // The position makes the key unique: two rows with the text a get 0:a and 1:a. Keys therefore
    // change when rows move.
    for (qsizetype i = 0; i < items_.size(); ++i)
        out << QVariantMap{{QStringLiteral("key"), QString::number(i) + QLatin1Char(':') + items_[i]},
                           {QStringLiteral("text"), items_[i]}};
    return out;
}

// None for -1 as well as for an index past the end, so commit appends in both cases, while remove
// does nothing.
std::optional<QString> ListEditorModel::itemAt(int index) const {
    if (index < 0 || index >= items_.size())
        return std::nullopt;
    return items_[index];
}

QString ListEditorModel::validate(const QString &text, int editedIndex) const {
    return validateListItem(items_, text, itemAt(editedIndex));
}

void ListEditorModel::commit(const QString &result, int editedIndex) {
    emit changed(addOrEditListItem(items_, result, itemAt(editedIndex)));
}

void ListEditorModel::remove(int index) {
    if (const auto item = itemAt(index))
        emit changed(removeListItem(items_, *item));
}

void ListEditorModel::move(int from, int to) {
    // In a, b, c a move from 0 to 2 gives b, a, c. Positions out of range leave the order alone,
    // but changed is still emitted.
    emit changed(reordered(items_, from, to));
}

QVariantList MapEditorModel::entries() const {
    QVariantList out;
    for (const MapEntry &e : entries_)
        out << QVariantMap{{QStringLiteral("key"), e.first}, {QStringLiteral("value"), e.second}};
    return out;
}

void MapEditorModel::setEntries(const QVariantList &entries) {
    MapEntries next;
    for (const QVariant &v : entries) {
        const QVariantMap m = v.toMap();
        // A missing key or value is read as an empty text, and the entry is kept.
        next.append({m.value(QStringLiteral("key")).toString(), m.value(QStringLiteral("value")).toString()});
    }
    setMapEntries(std::move(next));
}

void MapEditorModel::setMapEntries(MapEntries entries) {
    if (entries_ == entries)
        return;
    entries_ = std::move(entries);
    emit entriesChanged();
}

std::optional<QString> MapEditorModel::keyAt(int index) const {
    if (index < 0 || index >= entries_.size())
        return std::nullopt;
    return entries_[index].first;
}

// Converts to the same key and value maps that entries returns, so the owner can pass them
// straight back to setEntries. entries_ itself isn't touched.
void MapEditorModel::emitChanged(MapEntries next) {
    QVariantList out;
    for (const MapEntry &e : next)
        out << QVariantMap{{QStringLiteral("key"), e.first}, {QStringLiteral("value"), e.second}};
    emit changed(out);
}

QString MapEditorModel::validateKey(const QString &text, int editedIndex) const {
    return validateMapKey(entries_, text, keyAt(editedIndex));
}

void MapEditorModel::commit(const QString &key, const QString &value, int editedIndex) {
    emitChanged(addOrEditMapEntry(entries_, {key, value}, keyAt(editedIndex)));
}

void MapEditorModel::remove(int index) {
    if (index >= 0 && index < entries_.size())
        emitChanged(removeMapEntry(entries_, entries_[index]));
}

void MapEditorModel::move(int from, int to) {
    emitChanged(reordered(entries_, from, to));
}

} // namespace kerravo
