/*
 * Stores, decodes, scales and flattens pictures, and maps numeric handles to live ones. A download
 * is written to a temporary file, decoded from there through the installed decoder, and only then
 * renamed into place. The decoder and the handle table are process-wide, each behind its own
 * mutex, while the current folder listing is per thread and needs no lock. Scaling works out the
 * pixel overlaps of each axis separately and then combines them for each target pixel.
 */
#include "Quillbeam/engine/auction/Picture.h"

#include "Quillbeam/engine/list/AtomicFile.h"
#include "Quillbeam/engine/text/ItemNumber.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_decoderLock;
PictureDecoder g_decoder;

std::mutex g_handleLock;
// Weak references, so that a registered handle never keeps its picture alive.
std::map<uint32_t, std::weak_ptr<const CPicture>> g_handles;
uint32_t g_lastHandle = 0;

// Drops the handles whose pictures are gone. Called with g_handleLock held.
void PruneHandles() {
    for (auto it = g_handles.begin(); it != g_handles.end();) {
        if (it->second.expired()) {
            it = g_handles.erase(it);
        } else {
            ++it;
        }
    }
}

// The innermost listing alive on this thread; earlier ones are chained through m_previous.
thread_local ThumbnailFolderListing* t_listing = nullptr;

uint8_t Channel(uint32_t pixel, int shift) { return static_cast<uint8_t>((pixel >> shift) & 0xFF); }

uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Rounds to the nearest integer, then clamps, so a floating-point excess cannot spill into the
// neighbouring channel in Pack.
uint32_t ToChannel(double value) {
    long v = std::lround(value);
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    return static_cast<uint32_t>(v);
}

// For one axis: which source pixels each target pixel covers, and by how much.
struct Span {
    int first = 0;
    std::vector<double> weights;  // of source pixels first, first + 1, ...
};

// Target pixel t covers the source range [t * scale, (t + 1) * scale), and each weight is the
// length of a source pixel inside it. From 5 pixels to 2 the scale is 2.5: the first target pixel
// gets pixels 0 to 2 with weights 1, 1, 0.5, the second gets pixels 2 to 4 with 0.5, 1, 1. The
// weights add up to about the scale, not to 1, so the caller has to divide by their total.
std::vector<Span> AxisSpans(int sourceSize, int targetSize) {
    std::vector<Span> spans(static_cast<size_t>(targetSize));
    const double scale = static_cast<double>(sourceSize) / targetSize;
    for (int t = 0; t < targetSize; ++t) {
        const double begin = t * scale;
        const double end = (t + 1) * scale;
        int first = static_cast<int>(std::floor(begin));
        int last = static_cast<int>(std::ceil(end)) - 1;
        if (first < 0) first = 0;
        // Rounding in (t + 1) * scale may land just past the source edge; without this limit the
        // caller would read outside the pixel array.
        if (last > sourceSize - 1) last = sourceSize - 1;
        Span& span = spans[static_cast<size_t>(t)];
        span.first = first;
        for (int s = first; s <= last; ++s) {
            const double overlap = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            span.weights.push_back(overlap > 0 ? overlap : 0.0);
        }
    }
    return spans;
}

}  // namespace

bool CPicture::IsValid() const {
    if (width <= 0 || height <= 0) return false;
    // Multiplied in 64 bits, since two large int sides would overflow an int before the limit is
    // checked.
    const int64_t count = int64_t{width} * height;
    return count <= kMaxPixels && pixels.size() == static_cast<size_t>(count);
}

// Makes this listing the thread's current one, and the destructor puts the previous one back.
// Nested listings must therefore be destroyed in reverse order of creation, on the thread that
// made them.
ThumbnailFolderListing::ThumbnailFolderListing(const std::string& folder) : m_folder(folder), m_previous(t_listing) {
    t_listing = this;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        // A folder that is not there holds no thumbnail; any other failure leaves the
        // question to the file system.
        m_listed = errno == ENOENT;
        return;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        bool regular = entry->d_type == DT_REG;
        // Some file systems report no entry type, and a link says nothing about its target. Flag 0
        // makes fstatat follow links, which matches the stat call in IsThumbnailFile.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            regular = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) m_names.emplace(entry->d_name);
    }
    ::closedir(dir);
    m_listed = true;
}

ThumbnailFolderListing::~ThumbnailFolderListing() { t_listing = m_previous; }

std::optional<bool> ThumbnailFolderListing::Contains(const std::string& folder, const std::string& name) const {
    // Folders are compared as text, so another spelling of the same path, such as one with a
    // trailing slash, goes to the file system instead.
    if (!m_listed || folder != m_folder) return std::nullopt;
    return m_names.count(name) != 0;
}

bool IsThumbnailFile(const std::string& folder, const std::string& name) {
    if (t_listing) {
        if (const std::optional<bool> listed = t_listing->Contains(folder, name)) return *listed;
    }
    struct stat st {};
    const std::string path = folder + "/" + name;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SaveThumbnailFile(const std::string& folder, const std::string& itemNumber, std::string_view bytes,
                       std::string& path, std::string& why) {
    path.clear();
    // Checked before the number becomes part of a file name.
    if (!IsValidItemNumber(itemNumber)) {
        why = "the item number is not 1 to 19 digits";
        return false;
    }
    path = folder + "/" + itemNumber + ".jpg";
    // Makes only the last path component; a missing parent is a failure, a folder that already
    // exists is not.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::string("the folder cannot be made: ") + std::strerror(errno);
        return false;
    }
    // What a crash between the write and the rename left (the same pattern as every atomic write).
    RemoveStaleTempFiles(path);
    // In the same folder as the target, because rename cannot cross file systems. mkstemp
    // overwrites the X's in place, so temp holds the real name afterwards.
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        why = std::string("no temporary file: ") + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from the count reached.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Saved now because close may change errno.
    const int writeError = errno;
    // close can be the first call to report a failed write, so its result counts as well.
    const bool closed = ::close(fd) == 0;
    if (written != bytes.size() || !closed) {
        why = std::string("writing it failed: ") + std::strerror(written != bytes.size() ? writeError : errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The decoded pixels are dropped; only success matters. Decoding before the rename keeps
    // unreadable bytes from replacing an old thumbnail, and with no decoder installed nothing is
    // saved.
    CPicture picture;
    if (!LoadPictureFile(temp, picture)) {
        why = "the " + std::to_string(bytes.size()) + " bytes received are not a picture";
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::string("renaming it failed: ") + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void SetPictureDecoder(PictureDecoder decoder) {
    std::lock_guard<std::mutex> guard(g_decoderLock);
    g_decoder = std::move(decoder);
}

bool LoadPictureFile(const std::string& path, CPicture& out) {
    out = CPicture();
    PictureDecoder decoder;
    {
        // Copied under the lock but called outside it, so a slow decode does not hold up other
        // threads and a decoder may call SetPictureDecoder without deadlock.
        std::lock_guard<std::mutex> guard(g_decoderLock);
        decoder = g_decoder;
    }
    if (!decoder) return false;
    // Decoded into a local, so whatever a failing decoder wrote never reaches the caller.
    CPicture picture;
    if (!decoder(path, picture) || !picture.IsValid()) return false;
    out = std::move(picture);
    return true;
}

CPicture FlattenOnWhite(const CPicture& picture) {
    CPicture out;
    out.width = picture.width;
    out.height = picture.height;
    out.pixels.reserve(picture.pixels.size());
    for (uint32_t p : picture.pixels) {
        const uint32_t a = Channel(p, 24);
        auto over = [a](uint32_t c) {
            // Blends the channel with white; the 127 rounds to nearest. Black at alpha 128 gives
            // (0 + 32385 + 127) / 255 = 127.
            return (c * a + 255u * (255u - a) + 127u) / 255u;
        };
        out.pixels.push_back(Pack(255, over(Channel(p, 16)), over(Channel(p, 8)), over(Channel(p, 0))));
    }
    return out;
}

bool ScalePicture(const CPicture& source, int width, int height, CPicture& out) {
    // Cleared before source is looked at, so the two must not be the same object.
    out = CPicture();
    if (!source.IsValid() || width <= 0 || height <= 0) return false;
    if (int64_t{width} * height > CPicture::kMaxPixels) return false;

    const std::vector<Span> xs = AxisSpans(source.width, width);
    const std::vector<Span> ys = AxisSpans(source.height, height);
    CPicture result;
    result.width = width;
    result.height = height;
    result.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int ty = 0; ty < height; ++ty) {
        const Span& sy = ys[static_cast<size_t>(ty)];
        for (int tx = 0; tx < width; ++tx) {
            const Span& sx = xs[static_cast<size_t>(tx)];
            double area = 0, alpha = 0, red = 0, green = 0, blue = 0;
            for (size_t j = 0; j < sy.weights.size(); ++j) {
                const size_t row = static_cast<size_t>(sy.first) + j;
                for (size_t i = 0; i < sx.weights.size(); ++i) {
                    // The product of the two overlaps is the area of this source pixel inside the
                    // target pixel.
                    const double w = sy.weights[j] * sx.weights[i];
                    const uint32_t p =
                        source.pixels[row * static_cast<size_t>(source.width) + static_cast<size_t>(sx.first) + i];
                    // Weighting colours by alpha keeps the hidden colour of transparent pixels out
                    // of the mean. An opaque red pixel and a fully transparent one in equal parts
                    // give alpha 128 and red still 255.
                    const double a = Channel(p, 24) * w;
                    area += w;
                    alpha += a;
                    red += Channel(p, 16) * a;
                    green += Channel(p, 8) * a;
                    blue += Channel(p, 0) * a;
                }
            }
            uint32_t pixel = 0;
            // A fully transparent result stays 0, which also avoids dividing by a zero alpha.
            if (area > 0 && alpha > 0) {
                pixel = Pack(ToChannel(alpha / area), ToChannel(red / alpha), ToChannel(green / alpha),
                             ToChannel(blue / alpha));
            }
            result.pixels[static_cast<size_t>(ty) * static_cast<size_t>(width) + static_cast<size_t>(tx)] = pixel;
        }
    }
    out = std::move(result);
    return true;
}

int ScaledWidth(int width, int height, int targetHeight) {
    if (width <= 0 || height <= 0 || targetHeight <= 0) return 0;
    // 640 x 480 at height 100 gives 64000 / 480 = 133. A very narrow picture can come out as 0, a
    // width that ScalePicture refuses.
    const int64_t w = int64_t{targetHeight} * width / height;
    return w > INT32_MAX ? INT32_MAX : static_cast<int>(w);
}

uint32_t RegisterPictureHandle(const std::shared_ptr<const CPicture>& picture) {
    if (!picture) return 0;
    std::lock_guard<std::mutex> guard(g_handleLock);
    PruneHandles();
    // After the counter wraps round, 0 and numbers still in the table are skipped. Registering the
    // same picture twice gives two handles.
    do {
        ++g_lastHandle;
    } while (g_lastHandle == 0 || g_handles.count(g_lastHandle) != 0);
    g_handles.emplace(g_lastHandle, picture);
    return g_lastHandle;
}

std::shared_ptr<const CPicture> FindPictureByHandle(uint32_t handle) {
    if (handle == 0) return nullptr;
    std::shared_ptr<const CPicture> picture;
    {
        std::lock_guard<std::mutex> guard(g_handleLock);
        auto it = g_handles.find(handle);
        // lock() either takes a full reference or gives null if the last owner has gone, so the
        // caller's picture cannot vanish while in use.
        if (it != g_handles.end()) picture = it->second.lock();
    }
    return picture;
}
