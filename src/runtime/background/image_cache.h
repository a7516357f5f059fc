#pragma once

#include <QString>
#include <QtGlobal>

#include <any>
#include <list>
#include <set>

namespace kerravo {

// The UI's cache of decoded images: the ones the views loaded, each under its
// key with its size in bytes (the picture itself is the UI's type, held as it
// is); the least recently used goes first. The background managers read its
// count and byte limits and empty it: setting a limit evicts down to it, a
// limit of 0 empties it.
class ImageCache {
public:
    static constexpr int kDefaultMaximumSize = 1000;
    static constexpr qint64 kDefaultMaximumSizeBytes = 100LL << 20;

    // The process-wide cache, the one the views' picture loaders fill.
    static ImageCache &instance();

    int maximumSize() const { return maximumSize_; }
    void setMaximumSize(int count);
    qint64 maximumSizeBytes() const { return maximumSizeBytes_; }
    void setMaximumSizeBytes(qint64 bytes);
    int currentSize() const { return int(images_.size()); }
    qint64 currentSizeBytes() const { return currentSizeBytes_; }
    // Drops every cached image.
    void clear();
    // Forgets the images still on screen (they are not cached once released).
    void clearLiveImages() { live_.clear(); }

    // Adds (or replaces) a decoded image of `bytes` bytes; an image larger
    // than the byte limit is not cached.
    void put(const QString &key, qint64 bytes, std::any picture = {});
    bool contains(const QString &key) const;
    // The picture under `key`, now the most recently used; nullptr when absent.
    const std::any *find(const QString &key);
    void markLive(const QString &key) { live_.insert(key); }
    int liveImages() const { return int(live_.size()); }

private:
    struct Image {
        QString key;
        qint64 bytes = 0;
        std::any picture;
    };
    void evict();

    int maximumSize_ = kDefaultMaximumSize;
    qint64 maximumSizeBytes_ = kDefaultMaximumSizeBytes;
    std::list<Image> images_;
    qint64 currentSizeBytes_ = 0;
    std::set<QString> live_;
};

} // namespace kerravo
