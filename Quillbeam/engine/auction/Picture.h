// Pictures of the engine: an auction's thumbnail as plain pixels, and the handles by which
// notification markup ("<bmp handle=0x...>") names a picture.
//
// The engine decodes no image format itself: the application installs a decoder (the interface
// uses its own image reader) with SetPictureDecoder. Scaling and flattening are done here, on
// plain 32-bit pixels, so that every thread may do them.
//
// Pictures are immutable once made and shared by std::shared_ptr: the grid and the notices keep
// a reference while they draw, and a picture that its auction dropped stays valid for them. A
// handle is a number that names a registered picture while any reference to it lives; markup
// carries the number, never a pointer, and the renderer asks FindPictureByHandle for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct CPicture {
    int width = 0;
    int height = 0;
    // 0xAARRGGBB, row by row from the top, alpha not premultiplied.
    std::vector<uint32_t> pixels;

    // True when both sides are positive, the picture holds at most kMaxPixels pixels and the
    // pixel array has exactly width * height entries.
    bool IsValid() const;

    // Larger pictures are refused (a thumbnail is small; this bounds what a hostile file costs).
    static constexpr int64_t kMaxPixels = int64_t{1} << 26;
};

// True when `folder`/`name` is a regular file (a link to one counts). While a
// ThumbnailFolderListing of that folder lives on the calling thread, the answer comes from the
// listing instead of the file system.
bool IsThumbnailFile(const std::string& folder, const std::string& name);

// Lists the regular files of a thumbnail folder once, for the life of the object, so that a
// list load asks the listing for each auction's thumbnail instead of the file system (one folder
// read in place of a look-up per auction). For the thread that makes it only; when the folder
// cannot be read, IsThumbnailFile asks the file system as usual.
class ThumbnailFolderListing {
public:
    explicit ThumbnailFolderListing(const std::string& folder);
    ~ThumbnailFolderListing();
    ThumbnailFolderListing(const ThumbnailFolderListing&) = delete;
    ThumbnailFolderListing& operator=(const ThumbnailFolderListing&) = delete;

    // Whether `name` is listed; nullopt when this listing does not cover `folder`.
    std::optional<bool> Contains(const std::string& folder, const std::string& name) const;

private:
    std::string m_folder;
    bool m_listed = false;
    std::unordered_set<std::string> m_names;
    ThumbnailFolderListing* m_previous;
};

// Stores a downloaded thumbnail as `folder`/<itemNumber>.jpg (`path`): only for an item number
// of 1 to 19 digits, and only when the installed decoder reads `bytes` as a picture. The bytes go
// unchanged to a new temporary file "<name>.tmp.XXXXXX" beside it (mode 0600), which is decoded
// and then renamed over the old file; the folder is made (0700) when missing. False with `why`
// (`path` is filled once the item number passed) when anything fails; nothing is left behind
// then and an old thumbnail stays as it was.
bool SaveThumbnailFile(const std::string& folder, const std::string& itemNumber, std::string_view bytes,
                       std::string& path, std::string& why);

// Reads an image file into a picture; false when the file cannot be read or decoded.
using PictureDecoder = std::function<bool(const std::string& path, CPicture& out)>;

// Installs the decoder used by LoadPictureFile (an empty function removes it).
void SetPictureDecoder(PictureDecoder decoder);

// Decodes the file with the installed decoder. False when there is no decoder, the decoder
// fails, or what it gives is not a valid picture; `out` is then left empty.
bool LoadPictureFile(const std::string& path, CPicture& out);

// The picture drawn on an opaque white background (every pixel's alpha becomes 255).
CPicture FlattenOnWhite(const CPicture& picture);

// The whole picture drawn scaled into width x height, each target pixel the area-weighted
// average of the source pixels it covers (colours weighted by their alpha). False, with `out`
// left empty, when the source is not valid or a target side is not positive.
bool ScalePicture(const CPicture& source, int width, int height, CPicture& out);

// The width of a picture `height` pixels high with the proportions of width x height, truncated:
// trunc(targetHeight * width / height). 0 when a side is not positive.
int ScaledWidth(int width, int height, int targetHeight);

// Registers a picture under a new handle (never 0) and returns it; the handle names the picture
// as long as any reference to it lives. A null picture gives 0.
uint32_t RegisterPictureHandle(const std::shared_ptr<const CPicture>& picture);

// The picture of a handle, or null when the handle is 0, unknown, or its picture is gone.
std::shared_ptr<const CPicture> FindPictureByHandle(uint32_t handle);
