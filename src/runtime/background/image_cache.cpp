#include "runtime/background/image_cache.h"

#include <algorithm>

namespace kerravo {

MemoryImageCache &ImageCache::instance() {
    static MemoryImageCache *cache = new MemoryImageCache;
    return *cache;
}

void MemoryImageCache::setMaximumSize(int count) {
    maximumSize_ = std::max(0, count);
    evict();
}

void MemoryImageCache::setMaximumSizeBytes(qint64 bytes) {
    maximumSizeBytes_ = std::max<qint64>(0, bytes);
    evict();
}

void MemoryImageCache::clear() {
    images_.clear();
    currentSizeBytes_ = 0;
}

bool MemoryImageCache::contains(const QString &key) const {
    return std::any_of(images_.begin(), images_.end(), [&](const Image &image) { return image.key == key; });
}

const std::any *MemoryImageCache::find(const QString &key) {
    const auto it =
        std::find_if(images_.begin(), images_.end(), [&](const Image &image) { return image.key == key; });
    if (it == images_.end())
        return nullptr;
    images_.splice(images_.end(), images_, it);
    return &images_.back().picture;
}

void MemoryImageCache::put(const QString &key, qint64 bytes, std::any picture) {
    for (auto it = images_.begin(); it != images_.end(); ++it) {
        if (it->key == key) {
            currentSizeBytes_ -= it->bytes;
            images_.erase(it);
            break;
        }
    }
    if (bytes < 0 || bytes > maximumSizeBytes_)
        return;
    images_.push_back({key, bytes, std::move(picture)});
    currentSizeBytes_ += bytes;
    evict();
}

void MemoryImageCache::evict() {
    while (!images_.empty() &&
           (int(images_.size()) > maximumSize_ || currentSizeBytes_ > maximumSizeBytes_)) {
        currentSizeBytes_ -= images_.front().bytes;
        images_.pop_front();
    }
}

} // namespace kerravo
