#include "runtime/background/image_cache.h"

#include <algorithm>

namespace kerravo {

namespace {
ImageCache *installed = nullptr;
}

ImageCache &ImageCache::instance() {
    if (installed)
        return *installed;
    static MemoryImageCache *cache = new MemoryImageCache;
    return *cache;
}

void ImageCache::setInstance(ImageCache *cache) {
    installed = cache;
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

void MemoryImageCache::put(const QString &key, qint64 bytes) {
    for (auto it = images_.begin(); it != images_.end(); ++it) {
        if (it->key == key) {
            currentSizeBytes_ -= it->bytes;
            images_.erase(it);
            break;
        }
    }
    if (bytes < 0 || bytes > maximumSizeBytes_)
        return;
    images_.push_back({key, bytes});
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
