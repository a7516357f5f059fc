/*
 * Holds the images in one list ordered from least to most recently used, with a running byte total
 * kept beside it. A put appends at the back, a find moves its hit there, and evict removes from
 * the front until both limits hold.
 */
#include "runtime/background/image_cache.h"

#include <algorithm>

namespace kerravo {

ImageCache &ImageCache::instance() {
    // Never deleted, so the cache stays usable while other static objects are destroyed at exit.
    static ImageCache *cache = new ImageCache;
    return *cache;
}

void ImageCache::setMaximumSize(int count) {
    maximumSize_ = std::max(0, count);
    evict();
}

void ImageCache::setMaximumSizeBytes(qint64 bytes) {
    maximumSizeBytes_ = std::max<qint64>(0, bytes);
    evict();
}

void ImageCache::clear() {
    images_.clear();
    currentSizeBytes_ = 0;
}

bool ImageCache::contains(const QString &key) const {
    return std::any_of(images_.begin(), images_.end(), [&](const Image &image) { return image.key == key; });
}

const std::any *ImageCache::find(const QString &key) {
    const auto it =
        std::find_if(images_.begin(), images_.end(), [&](const Image &image) { return image.key == key; });
    if (it == images_.end())
        return nullptr;
    // Relinks the node without copying the picture; the returned pointer is good until this entry
    // is replaced, evicted or cleared.
    images_.splice(images_.end(), images_, it);
    return &images_.back().picture;
}

void ImageCache::put(const QString &key, qint64 bytes, std::any picture) {
    for (auto it = images_.begin(); it != images_.end(); ++it) {
        if (it->key == key) {
            // The old entry goes before the size check, so a rejected replacement still removes
            // it.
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

void ImageCache::evict() {
    // With a limit of 100 bytes, entries of 40, 50 and 30 total 120; dropping the front 40 leaves
    // 80 and stops.
    while (!images_.empty() &&
           (int(images_.size()) > maximumSize_ || currentSizeBytes_ > maximumSizeBytes_)) {
        currentSizeBytes_ -= images_.front().bytes;
        images_.pop_front();
    }
}

} // namespace kerravo
