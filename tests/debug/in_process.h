// Asks the debug server a request in this process, on this thread (the server must be started):
// the reply parsed as JSON, or an empty object and a test failure when it is not JSON.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <string>

#include "debug/debug_server.h"

namespace debug_client {

inline nlohmann::json ask_in_process(const std::string &request)
{
    const std::string line = std::string(debug_server_token()) + " " + request;
    size_t length = 0;
    const char *text = debug_server_answer_line(line.c_str(), 0, &length);
    try {
        return nlohmann::json::parse(std::string(text, length));
    } catch (const std::exception &) {
        ADD_FAILURE() << request << " -> not JSON: " << std::string(text, length).substr(0, 300);
        return nlohmann::json::object();
    }
}

} // namespace debug_client
