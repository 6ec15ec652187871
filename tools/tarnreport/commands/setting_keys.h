// The keys of tarnreport.conf that the commands let a user set (`profile set`, `scan --set`,
// `config set`), each with the check of its value. They are one table, SettingKeys() in
// setting_keys.cpp: a new key is one line there. The library reads stored values leniently
// (a profile written by another program still runs); these checks stop a mistake before it is
// stored. An empty value always passes: it stands for the key's default.
#ifndef TARN_TOOL_SETTING_KEYS_H
#define TARN_TOOL_SETTING_KEYS_H

#include <functional>
#include <string>
#include <vector>

namespace tarn::tool {

// Where a key lives: a profile's section, or the section "global" that every profile shares.
enum class KeyScope { kProfile, kGlobal };

// What is wrong with a value, or "" when it may be stored.
using ValueCheck = std::function<std::string(const std::string &value)>;

struct SettingKey {
    const char *name;
    KeyScope scope;
    ValueCheck check;
};

const std::vector<SettingKey> &SettingKeys();

// What is wrong with setting key to value in the scope ("unknown key ...", "'abc' is not a
// whole number"), or "" when it may be stored.
std::string SettingProblem(KeyScope scope, const std::string &key, const std::string &value);

bool KnownKey(KeyScope scope, const std::string &key);

// The names of the scope's keys, in table order.
std::vector<std::string> KeyNames(KeyScope scope);

// What is wrong with one glob of fnmatch syntax ("'[' is not closed"), or "".
std::string GlobProblem(const std::string &glob);

// A whole decimal number from min to max, or what is wrong with the text.
std::string CountProblem(const std::string &text, long long min, long long max);

}  // namespace tarn::tool

#endif
