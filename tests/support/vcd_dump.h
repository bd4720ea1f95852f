#pragma once
// Reads back a value change dump as the tests need it: every change in the file's order, and each
// signal's changes by its dotted name below the top scope ("uart0.tx").

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/soc/time.h"

struct VcdDump {
    kivo::Time start = 0;  // the time of $dumpvars
    // (time, signal, value as written), in the file's order.
    std::vector<std::tuple<kivo::Time, std::string, std::string>> changes;
    // The changes of each signal, every declared one present even when it never changes.
    std::map<std::string, std::vector<std::pair<kivo::Time, std::string>>> signals;
};

inline VcdDump read_vcd(const std::string &text)
{
    std::istringstream in(text);
    std::map<std::string, std::string> names;  // code -> dotted name
    std::vector<std::string> scopes;
    VcdDump dump;
    std::string word;
    kivo::Time now = 0;
    const auto change = [&](const std::string &code, std::string value) {
        const std::string &name = names.at(code);
        dump.signals[name].emplace_back(now, value);
        dump.changes.emplace_back(now, name, std::move(value));
    };
    while (in >> word) {
        if (word == "$version" || word == "$timescale" || word == "$date" || word == "$comment") {
            while (in >> word && word != "$end") {
            }
        } else if (word == "$scope") {
            std::string kind, name, end;
            in >> kind >> name >> end;
            scopes.push_back(name);
        } else if (word == "$upscope") {
            in >> word;
            scopes.pop_back();
        } else if (word == "$var") {
            std::string kind, width, code, leaf, end;
            in >> kind >> width >> code >> leaf >> end;
            std::string name;
            for (std::size_t i = 1; i < scopes.size(); ++i) {  // below the top scope, "board"
                name += scopes[i] + ".";
            }
            names[code] = name + leaf;
            dump.signals[name + leaf];
        } else if (word == "$dumpvars") {
            dump.start = now;
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
        } else if (word[0] == 'b') {
            std::string code;
            in >> code;
            change(code, word.substr(1));
        } else if (word[0] == '0' || word[0] == '1' || word[0] == 'z' || word[0] == 'x') {
            change(word.substr(1), word.substr(0, 1));
        }
    }
    return dump;
}
