#include "platform/system/Defaults.h"

#include "platform/system/Home.h"

namespace platform {

Defaults& Defaults::shared() {
    static Defaults instance;
    return instance;
}

Defaults::Defaults(std::optional<std::filesystem::path> file)
    : fixedFile_(std::move(file)) {}

std::filesystem::path Defaults::file() const {
    if (fixedFile_)
        return *fixedFile_;
    return homeDirectory() / "Library" / "Preferences" /
           (std::string(applicationBundleIdentifier) + ".plist");
}

void Defaults::reloadIfChanged(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) {
        if (loadedFrom_ != path || loadedSize_ != 0 || !values_.empty()) {
            values_.clear();
            loadedSize_ = 0;
        }
        loadedFrom_ = path;
        loadedTime_ = {};
        return;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (loadedFrom_ == path && time == loadedTime_ && size == loadedSize_)
        return;
    loadedFrom_ = path;
    loadedTime_ = time;
    loadedSize_ = error ? 0 : size;
    values_.clear();
    if (auto plist = readPlistFile(path); plist && plist->dictionary())
        values_ = *plist->dictionary();
}

std::optional<PlistValue> Defaults::value(const std::string& key) {
    std::lock_guard lock(mutex_);
    reloadIfChanged(file());
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

namespace {
template <typename T> std::optional<T> typed(const std::optional<PlistValue>& value) {
    if (!value)
        return std::nullopt;
    if (const T* v = value->get<T>())
        return *v;
    return std::nullopt;
}
} // namespace

std::optional<bool> Defaults::boolValue(const std::string& key) {
    return typed<bool>(value(key));
}
std::optional<std::int64_t> Defaults::integerValue(const std::string& key) {
    return typed<std::int64_t>(value(key));
}
std::optional<double> Defaults::doubleValue(const std::string& key) {
    auto v = value(key);
    if (v && v->is<std::int64_t>())
        return static_cast<double>(*v->get<std::int64_t>());
    return typed<double>(v);
}
std::optional<std::string> Defaults::stringValue(const std::string& key) {
    return typed<std::string>(value(key));
}
std::optional<Data> Defaults::dataValue(const std::string& key) {
    return typed<Data>(value(key));
}
std::optional<PlistValue::Array> Defaults::arrayValue(const std::string& key) {
    return typed<PlistValue::Array>(value(key));
}
std::optional<PlistValue::Dictionary> Defaults::dictionaryValue(const std::string& key) {
    return typed<PlistValue::Dictionary>(value(key));
}

bool Defaults::set(const std::string& key, PlistValue value) {
    std::lock_guard lock(mutex_);
    const auto path = file();
    reloadIfChanged(path);
    auto updated = values_;
    updated.insert_or_assign(key, std::move(value));
    return store(path, std::move(updated));
}

bool Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto path = file();
    reloadIfChanged(path);
    if (values_.find(key) == values_.end())
        return true;
    auto updated = values_;
    updated.erase(key);
    return store(path, std::move(updated));
}

bool Defaults::store(const std::filesystem::path& path, PlistValue::Dictionary updated) {
    if (!writePlistFileAtomically(path, PlistValue(updated), PlistFormat::binary))
        return false;
    values_ = std::move(updated);
    std::error_code error;
    loadedTime_ = std::filesystem::last_write_time(path, error);
    loadedSize_ = std::filesystem::file_size(path, error);
    return true;
}

} // namespace platform
