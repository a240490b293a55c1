#pragma once
// The substring test of the searches that do not use the index: `orvak_contains(text, part)`
// is 1 when `part` occurs in `text`, letters A to Z matching either case (as LIKE matches), NULL
// when either is NULL. It runs in time linear in both, whatever their content: LIKE '%...%'
// compares the pattern again at every position (minutes over a long repetitive transcript, all
// in one step where no time limit is asked) and refuses a pattern past 50,000 bytes.

#include "utils/result.h"
#include "utils/sqlite/sqlite.h"

namespace orvak::notetaker::store {

// Adds the function to the connection.
Status<> add_substring_function(utils::sqlite::Connection& db);

}  // namespace orvak::notetaker::store
