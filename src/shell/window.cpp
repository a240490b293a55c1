/*
 * Encodes an error message as a JSON string, replacing invalid UTF-8 instead of throwing.
 */
#include "shell/window.h"

#include <nlohmann/json.hpp>

namespace orvak::shell {

CommandResult CommandResult::failure(std::string message) {
  return {false, nlohmann::json(std::move(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace orvak::shell
