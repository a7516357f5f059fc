#pragma once

#include <QString>
#include <QtGlobal>

#include <any>
#include <list>
#include <set>

namespace kerravo {

class MemoryImageCache;

// The UI's cache of decoded images, as the background managers see it: count
// and byte limits, what it holds, and the two ways of emptying it. Setting a
// limit evicts down to it; a limit of 0 empties the cache.
class ImageCache {
public:
    virtual ~ImageCache() = default;

    virtual int maximumSize() const = 0;
    virtual void setMaximumSize(int count) = 0;
    virtual qint64 maximumSizeBytes() const = 0;
    virtual void setMaximumSizeBytes(qint64 bytes) = 0;
    virtual int currentSize() const = 0;
    virtual qint64 currentSizeBytes() const = 0;
    // Drops every cached image.
    virtual void clear() = 0;
    // Forgets the images still on screen (they are not cached once released).
    virtual void clearLiveImages() = 0;

    // The process-wide cache, the one the views' picture loaders fill.
    static MemoryImageCache &instance();
};

// The decoded images the views loaded, each under its key with its size in
// bytes (the picture itself is the UI's type, held as it is); the least
// recently used goes first.
class MemoryImageCache final : public ImageCache {
public:
    static constexpr int kDefaultMaximumSize = 1000;
    static constexpr qint64 kDefaultMaximumSizeBytes = 100LL << 20;

    int maximumSize() const override { return maximumSize_; }
    void setMaximumSize(int count) override;
    qint64 maximumSizeBytes() const override { return maximumSizeBytes_; }
    void setMaximumSizeBytes(qint64 bytes) override;
    int currentSize() const override { return int(images_.size()); }
    qint64 currentSizeBytes() const override { return currentSizeBytes_; }
    void clear() override;
    void clearLiveImages() override { live_.clear(); }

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
