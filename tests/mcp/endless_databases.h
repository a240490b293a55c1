#pragma once
// Generators of hostile data folders: notetaker/notes.db and history.db whose main tables
// are views over an endless recursive query, so that every read of `meetings` or of
// `transcription_history` runs forever, or whose WAL side files hold random bytes. Used by the
// tests and the benchmark alike.

#include <filesystem>

namespace orvak::test {

// Writes both databases into `data` (created when missing); throws std::runtime_error when
// it cannot.
void write_endless_databases(const std::filesystem::path& data);

// Both databases with one row each, in WAL mode, with `-wal` and `-shm` files of random bytes
// beside them (the same bytes for a given seed), as a crash or another program could leave them.
void write_damaged_wal_databases(const std::filesystem::path& data, unsigned seed = 1);

}  // namespace orvak::test
