#pragma once
// The integers of `"key":[...]` in a line of JSON, for checking what
// walltune-ctl prints (tests and the end-to-end checker).

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<int> JsonInts(const std::string& json, const std::string& key) {
    std::vector<int> values;
    std::size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos) return values;
    at += key.size() + 4;
    while (at < json.size() && json[at] != ']') {
        char* end = nullptr;
        values.push_back(static_cast<int>(std::strtol(json.c_str() + at, &end, 10)));
        const auto next = static_cast<std::size_t>(end - json.c_str());
        if (next == at) break;  // not a number
        at = next;
        if (at < json.size() && json[at] == ',') ++at;
    }
    return values;
}

}  // namespace testsupport
