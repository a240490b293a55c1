#pragma once
// A generator of a hostile data folder: notetaker/notes.db and history.db whose main tables
// are views over an endless recursive query, so that every read of `meetings` or of
// `transcription_history` runs forever. Used by the tests and the benchmark alike.

#include <filesystem>

namespace orvak::test {

// Writes both databases into `data` (created when missing); throws std::runtime_error when
// it cannot.
void write_endless_databases(const std::filesystem::path& data);

}  // namespace orvak::test
