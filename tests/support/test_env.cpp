/*
 * Gives tests an environment of their own and a record of what was logged. LogCapture installs a
 * sink that cuts each incoming line with StripLocationTail and stores the result, which messages()
 * and contains() then read. TempRoot makes a folder, saves two environment variables before
 * changing them, and undoes both steps when destroyed. The sink and the environment belong to the
 * whole process, not to one object.
 */
#include "support/test_env.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <tarn/env.h>

namespace tarn::test {

namespace fs = std::filesystem;

namespace {

// True when text[pos..end) is "(name:digits)".
bool IsLocation(const std::string &text, size_t pos, size_t end) {
    if (pos >= end || text[pos] != '(' || text[end - 1] != ')')
        return false;
    // The two checks above need different characters, so the range holds at least two and this
    // length cannot wrap below zero.
    const std::string inner = text.substr(pos + 1, end - pos - 2);
    // The last colon counts, so a name may hold colons itself: "a:b:12" has the digits "12".
    const size_t colon = inner.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == inner.size())
        return false;
    for (size_t i = colon + 1; i < inner.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(inner[i])))
            return false;
    }
    return inner.find_first_of("() ") == std::string::npos;
}

}  // namespace

std::string StripLocationTail(const std::string &line, bool *hadErrno) {
    if (hadErrno != nullptr)
        *hadErrno = false;
    // Searches from the right, so parentheses in the message survive: "open (x) failed (a.c:12)(No
    // such file)" gives "open (x) failed" and sets hadErrno. At start 0 the loop must end, as
    // start - 1 would wrap to npos and find the same place again.
    for (size_t start = line.rfind(" ("); start != std::string::npos;
         start = start == 0 ? std::string::npos : line.rfind(" (", start - 1)) {
        const size_t close = line.find(')', start + 2);
        if (close == std::string::npos || !IsLocation(line, start + 1, close + 1))
            continue;
        if (close + 1 == line.size())
            return line.substr(0, start);
        if (line[close + 1] == '(' && line.back() == ')') {
            if (hadErrno != nullptr)
                *hadErrno = true;
            return line.substr(0, start);
        }
    }
    return line;
}

LogCapture::LogCapture() {
    platform::SetLogSink([this](const std::string &category, int level, const std::string &text) {
        LogRecord record;
        record.category = category;
        record.level = level;
        record.text = text;
        record.message = StripLocationTail(text, &record.hadErrno);
        records_.push_back(std::move(record));
    });
}

LogCapture::~LogCapture() {
    // The sink holds a pointer to this object, so it must not outlive it.
    platform::SetLogSink(nullptr);
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto &record : records_)
        out.push_back(record.message);
    return out;
}

bool LogCapture::contains(const std::string &message) const {
    for (const auto &record : records_) {
        if (record.message == message)
            return true;
    }
    return false;
}

TempRoot::TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "tarn-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    for (Saved *saved : {&savedRoot_, &savedLog_}) {
        if (const char *old = std::getenv(saved->name)) {
            saved->had = true;
            // Copied, because a later setenv may invalidate the pointer getenv gave.
            saved->value = old;
        }
    }
    // The test's own root, and log lines where the code under test sends them by default,
    // whatever the developer's shell holds.
    ::setenv("TARN_ROOT", path_.c_str(), 1);
    ::unsetenv("TARN_LOG");
}

TempRoot::~TempRoot() {
    for (const Saved *saved : {&savedRoot_, &savedLog_}) {
        if (saved->had)
            ::setenv(saved->name, saved->value.c_str(), 1);
        else
            ::unsetenv(saved->name);
    }
    std::error_code ignored;
    // Tests may leave read-only folders behind; give write access back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator enters a folder only at the next increment, so access added here comes in
        // time. Links are skipped because permissions would follow them and alter a target outside
        // the root.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

std::string TempRoot::make(const std::string &relative) const {
    const fs::path full = fs::path(path_) / relative;
    // Only the parents are made; the last component is left for the caller to create as a file or
    // folder.
    fs::create_directories(full.parent_path());
    return full.string();
}

std::string WriteFile(const std::string &path, const std::string &content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return path;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    content << in.rdbuf();
    return content.str();
}

}  // namespace tarn::test
