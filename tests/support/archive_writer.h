#pragma once
// Writes gzip-compressed tar archives in memory with libarchive, for the tests of model
// unpacking: files, folders and links, including entries no unpacker should honour. Header
// only: a test that includes it links libarchive.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace orvak::test {

struct ArchiveEntry {
  enum Type { file, folder, symlink, hardlink, fifo };
  ArchiveEntry(std::string p, std::string c = "", Type t = file, std::string l = "")
      : path(std::move(p)), content(std::move(c)), type(t), link(std::move(l)) {}
  std::string path;
  std::string content;  // a file's bytes
  Type type;
  std::string link;  // target of a link
};

inline std::string tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::vector<char> buf(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.type == ArchiveEntry::folder ? 0755 : 0644);
    switch (e.type) {
      case ArchiveEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case ArchiveEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.type == ArchiveEntry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

}  // namespace orvak::test
