// The scheduler: a JSON store of task descriptions below the root. It hands out ids, keeps what
// it is given and describes it back; running the tasks is the appliance's business, not the
// stand-in's. Changes are made under an exclusive lock on a file beside the store, so that two
// processes saving at once both keep their task; readers rely on the store being replaced whole.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <json/json.h>
#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/unique_fd.h>

#include "../core/c_buffer.h"
#include "../core/error.h"
#include "../core/file_replace.h"

namespace {

constexpr const char *kStoreFile = "/etc/tarn/scheduler.json";
constexpr const char *kLockFile = "/etc/tarn/scheduler.lock";
constexpr const char *kNextIdKey = "next_id";
constexpr const char *kTasksKey = "tasks";
constexpr const char *kIdKey = "id";

// Holds the store's lock for its lifetime; locked() false (code recorded) when it could not.
class StoreLock {
  public:
    StoreLock() {
        const std::string path = tarn::platform::ResolvePath(kLockFile);
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        while (fd_.valid() && ::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                fd_.reset();
        }
        if (!fd_.valid())
            TLIBC_FAIL(TLIBC_ERR_IO);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    bool locked() const { return fd_.valid(); }

  private:
    tarn::platform::UniqueFd fd_;
};

std::optional<Json::Value> Parse(const std::string &text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        return std::nullopt;
    return value;
}

// The store; an empty one when there is no file yet. nullopt (code recorded) when it cannot be
// read or is no store.
std::optional<Json::Value> LoadStore() {
    std::string content;
    if (!tarn::platform::ReadWholeFile(tarn::platform::ResolvePath(kStoreFile), content)) {
        if (TLIBCErrGet() != TLIBC_ERR_NOT_FOUND)
            return std::nullopt;
        Json::Value empty(Json::objectValue);
        empty[kNextIdKey] = Json::Int64(1);
        empty[kTasksKey] = Json::Value(Json::objectValue);
        return empty;
    }
    auto store = Parse(content);
    if (!store || !store->isObject() || !(*store)[kNextIdKey].isIntegral() ||
        !(*store)[kTasksKey].isObject()) {
        TLIBC_FAIL(TLIBC_ERR_IO);
        return std::nullopt;
    }
    return store;
}

[[nodiscard]] bool SaveStore(const Json::Value &store) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return tarn::platform::ReplaceFile(tarn::platform::ResolvePath(kStoreFile),
                                       Json::writeString(builder, store) + "\n");
}

std::string Compact(const Json::Value &value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The id a task description names: a whole number of 0 or more, or its decimal text.
std::optional<long> NamedId(const Json::Value &task) {
    const Json::Value &id = task[kIdKey];
    if (id.isIntegral() && id.asLargestInt() >= 0)
        return static_cast<long>(id.asLargestInt());
    if (id.isString()) {
        const std::string text = id.asString();
        if (!text.empty() && text.size() < 19 && text.find_first_not_of("0123456789") == text.npos)
            return std::stol(text);
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

long TARNSchedTaskSaveFromJson(const char *szJson, int flags) {
    if (szJson == nullptr || *szJson == '\0')
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1L, [&]() -> long {
        auto task = Parse(szJson);
        if (!task || !task->isObject())
            return TLIBC_FAIL(TLIBC_ERR_PARAM);
        const StoreLock lock;
        if (!lock.locked())
            return -1;
        auto store = LoadStore();
        if (!store)
            return -1;
        Json::Value &tasks = (*store)[kTasksKey];
        std::optional<long> id;
        if ((flags & TARN_SCHED_SAVE_UPSERT) != 0)
            id = NamedId(*task);
        if (!id || !tasks.isMember(std::to_string(*id))) {
            id = static_cast<long>((*store)[kNextIdKey].asLargestInt());
            (*store)[kNextIdKey] = Json::Int64(*id + 1);
        }
        (*task)[kIdKey] = Json::Int64(*id);
        tasks[std::to_string(*id)] = *task;
        return SaveStore(*store) ? *id : -1;
    });
}

int TARNSchedTaskRemove(long id) {
    if (id < 0)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const StoreLock lock;
        if (!lock.locked())
            return -1;
        auto store = LoadStore();
        if (!store)
            return -1;
        Json::Value &tasks = (*store)[kTasksKey];
        if (!tasks.isMember(std::to_string(id)))
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        tasks.removeMember(std::to_string(id));
        return SaveStore(*store) ? 0 : -1;
    });
}

int TARNSchedTaskConvertToJsonById(long id, char *szOut, int size) {
    if (szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    szOut[0] = '\0';
    if (id < 0)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const auto store = LoadStore();
        if (!store)
            return -1;
        const Json::Value &tasks = (*store)[kTasksKey];
        if (!tasks.isMember(std::to_string(id)))
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        const std::string text = Compact(tasks[std::to_string(id)]);
        if (text.size() >= static_cast<size_t>(size))
            return TLIBC_FAIL(TLIBC_ERR_PARAM);
        tarn::platform::CopyToBuffer(text, szOut, size);
        return 0;
    });
}

}  // extern "C"
