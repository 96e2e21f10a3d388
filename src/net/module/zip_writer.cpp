// A ZIP archive is a series of local entries (a header, then the data) closed
// by a central directory that lists every entry again with its offset. Entries
// here are stored, not compressed, so an entry's data are the file's bytes as
// they are on disk. The header of each entry carries the name (relative path,
// "/" between the parts), the sizes and CRC-32, the modification time in MS-DOS
// form (two-second steps, local time) and, in the external attributes, the
// Unix mode in the upper 16 bits with the "made by Unix" marker.
//
// libzip collects the entries and writes everything when the archive is
// closed: the data are streamed from each file in turn into a temporary file
// beside the archive, which then replaces the archive. A failed walk or close
// discards that work, and any archive already at the path is removed, so a
// failure never leaves an archive that looks usable.
#include "net/module/zip_writer.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "util/file_io.hpp"

namespace kesu::net::module {

namespace {

struct Discard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, Discard>;

// The names in one directory (without "." and ".."), in byte order.
std::expected<std::vector<std::string>, std::string> sortedNames(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::unexpected(util::FailureText("open", directory, errno));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int readError = errno;
  ::closedir(dir);
  if (readError != 0) return std::unexpected(util::FailureText("readdirent", directory, readError));
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, std::string> addFile(zip_t* archive, const std::string& path, const std::string& name,
                                         const struct stat& info) {
  zip_source_t* source = zip_source_file(archive, path.c_str(), 0, 0);
  if (source == nullptr) return std::unexpected("open " + path + ": " + zip_strerror(archive));
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected("zip entry " + name + ": " + zip_strerror(archive));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  const zip_uint32_t attributes = static_cast<zip_uint32_t>(info.st_mode & 0xFFFF) << 16;
  if (zip_set_file_compression(archive, entry, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_mtime(archive, entry, info.st_mtime, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return std::unexpected("zip header " + name + ": " + zip_strerror(archive));
  }
  return {};
}

// libzip removes an archive that would hold no entries; an empty directory
// still gets an archive: the end-of-central-directory record alone.
std::expected<void, std::string> writeEmptyArchive(const std::string& archivePath) {
  static constexpr char kEndRecord[22] = {'P', 'K', 5, 6};
  FILE* file = std::fopen(archivePath.c_str(), "wb");
  if (file == nullptr) return std::unexpected(util::FailureText("open", archivePath, errno));
  const bool written = std::fwrite(kEndRecord, 1, sizeof kEndRecord, file) == sizeof kEndRecord;
  const int writeError = errno;
  if (std::fclose(file) != 0 || !written)
    return std::unexpected(util::FailureText("write", archivePath, written ? errno : writeError));
  return {};
}

// Adds the files under `directory`; `prefix` is its path inside the archive
// ("" for the top, else ending in "/").
std::expected<void, std::string> addTree(zip_t* archive, const std::string& directory, const std::string& prefix) {
  auto names = sortedNames(directory);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = directory + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(util::FailureText("lstat", path, errno));
    if (S_ISDIR(info.st_mode)) {
      if (auto added = addTree(archive, path, prefix + name + "/"); !added) return added;
    } else if (S_ISREG(info.st_mode)) {
      if (auto added = addFile(archive, path, prefix + name, info); !added) return added;
    } else {
      // A link could pull in a file from anywhere; a pipe or device could block.
      return std::unexpected(path + ": not a regular file");
    }
  }
  return {};
}

std::expected<void, std::string> fillAndClose(const std::string& directory, const std::string& archivePath) {
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return std::unexpected(util::FailureText("lstat", directory, errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(util::FailureText("open", directory, ENOTDIR));

  int code = 0;
  Archive archive(zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = "open " + archivePath + ": " + zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  if (auto added = addTree(archive.get(), directory, ""); !added) return added;
  const bool empty = zip_get_num_entries(archive.get(), 0) == 0;
  // Writes the entries and the central directory; the archive stays open on failure.
  if (zip_close(archive.get()) != 0)
    return std::unexpected("close " + archivePath + ": " + zip_strerror(archive.get()));
  archive.release();
  return empty ? writeEmptyArchive(archivePath) : std::expected<void, std::string>{};
}

}  // namespace

std::expected<void, std::string> WriteZipArchive(const std::string& directory, const std::string& archivePath) {
  auto zipped = fillAndClose(directory, archivePath);
  if (!zipped) ::unlink(archivePath.c_str());
  return zipped;
}

}  // namespace kesu::net::module
