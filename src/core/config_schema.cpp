/*
 * Turns the text of an INI file into a Configuration by walking one table of keys.
 * ParseConfiguration loads the text, ParseDocument visits the table's rows, ReadKey fetches each
 * value, ReadConfigValue converts or clamps it, and Store puts it in its field. The order of the
 * rows matters: default_appender and default_loglevel must be stored before the [exeappender] and
 * [loglevel] rows, which use them as fallbacks. A bad value does not stop the parse; it becomes a
 * fallback or a clamped number with a note, and the notes reach the caller only through the
 * settings list.
 */
#include "core/config_schema.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <SimpleIni.h>

#include "platform/log_dir.h"
#include "platform/process.h"

namespace tqlog {

namespace {

// A ring above this limit drops to kLargeBufferFallbackMb, not to the limit itself: 1000 stays
// 1000, 1001 becomes 100.
constexpr long kMaxBufferSizeMb = 1000;
constexpr long kLargeBufferFallbackMb = 100;
// Used by the key table and by the correction of sizes of 0 or less. Configuration repeats the
// value as the initializer of bufferMaxSize, so both must change together.
constexpr long kDefaultBufferSizeMb = 20;
// 2048 MB does not fit a signed 32-bit byte count.
constexpr long kFirstUnfitMegabytes = 2048;
// A year of 365 days, 31536000 seconds, which also fits a 32-bit long.
constexpr long kMaxSeconds = 365L * 24 * 3600;

// Only ASCII letters change, whatever the locale; the bytes of a multi-byte character pass as they
// are.
char LowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Saturates where long is wider than int: 3000000000 becomes 2147483647 instead of wrapping to a
// negative number.
int LongToInt(long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// MB to bytes in 32 bits. A count that does not fit a signed 32-bit byte
// count (2048 MB and more) is clamped to the largest one that does, rather
// than wrapping into a small or negative size.
long MegabytesToBytes(long megabytes) {
    // The largest count that gets past this test, 2047, gives 2146435072 bytes, just under
    // INT_MAX.
    if (megabytes >= kFirstUnfitMegabytes) return INT_MAX;
    // The shift is done unsigned because shifting a negative signed number is undefined before
    // C++20. A count of -1 becomes -1048576.
    return static_cast<int>(static_cast<std::uint32_t>(megabytes) << 20);
}

// The cast matters where char is signed: without it, bytes from 0x80 up would compare as negative
// and a UTF-8 name would be refused.
bool IsGroupNameCharacter(char c) {
    // What the system's group names are made of; ':' separates the mode, and
    // no blank or control character belongs in a name.
    return static_cast<unsigned char>(c) > ' ' && c != ':' && c != ',' && c != 0x7F;
}

// Numbers here are in the key's own unit and go through the same conversion as written values: 50
// for logfile_max_size ends as 52428800 bytes. The last column is also quoted in the notes on
// malformed values. The initializers in Configuration hold the same defaults and must be kept in
// step, since they are what a parse without memory returns.
const ConfigKey kKeyTable[] = {
    {"global", "default_appender", ConfigType::kSink, ConfigField::kDefaultAppender, 0,
     "0 (the shared-memory ring)"},
    {"global", "asyncmode", ConfigType::kBoolean, ConfigField::kAsyncMode, 0, "false"},
    {"global", "default_loglevel", ConfigType::kLevel, ConfigField::kDefaultLogLevel, 2, "2"},
    {"global", "access_group", ConfigType::kAccessGroup, ConfigField::kAccessGroup, 0,
     "none (the owner only)"},
    {"global", "ended_ring_max_age", ConfigType::kSeconds, ConfigField::kEndedRingMaxAge, 3600, "3600"},
    {"global", "ended_rings_max_size", ConfigType::kMegabytes, ConfigField::kEndedRingsMaxSize, 256, "256"},
    {"exeappender", nullptr, ConfigType::kSink, ConfigField::kExeAppender, 0, "default_appender"},
    {"appender", "logdir", ConfigType::kDirectory, ConfigField::kLogDir, 0, "the default folder"},
    {"appender", "logfile_max_size", ConfigType::kMegabytes, ConfigField::kLogfileMaxSize, 50, "50"},
    {"appender", "buffer_max_size", ConfigType::kRingMegabytes, ConfigField::kBufferMaxSize,
     kDefaultBufferSizeMb, "20"},
    {"appender", "default_fileline", ConfigType::kBoolean, ConfigField::kDefaultFileLine, 0, "false"},
    {"appender", "default_threadid", ConfigType::kBoolean, ConfigField::kDefaultThreadId, 1, "true"},
    {"appender", "max_dir_size", ConfigType::kMegabytes, ConfigField::kMaxDirSize, 500, "500"},
    {"appender", "max_file_history", ConfigType::kCount, ConfigField::kMaxFileHistory, 7, "7"},
    {"loglevel", nullptr, ConfigType::kLevel, ConfigField::kModuleLevel, 2, "default_loglevel"},
};

// Expects a value that ReadConfigValue has already converted, so sizes arrive in bytes. The two
// appender fields share one target, and the one stored later wins.
void Store(const ConfigKey& key, const ConfigValue& value, Configuration* config) {
    switch (key.field) {
    case ConfigField::kDefaultAppender:
    case ConfigField::kExeAppender:
        config->appenderType = LongToInt(value.number);
        break;
    case ConfigField::kAsyncMode:
        config->asyncMode = value.number != 0;
        break;
    case ConfigField::kDefaultLogLevel:
        config->defaultLogLevel = LongToInt(value.number);
        break;
    // A refused group arrives as empty text with groupWrites false, which opens the regions to
    // nobody else.
    case ConfigField::kAccessGroup:
        config->accessGroup = value.text;
        config->accessGroupWrites = value.groupWrites;
        break;
    case ConfigField::kEndedRingMaxAge:
        config->endedRingMaxAge = value.number;
        break;
    case ConfigField::kEndedRingsMaxSize:
        // A negative size is raised to 0 here: -1 MB arrives as -1048576 and is stored as 0.
        config->endedRingsMaxSize = LongToInt(std::max(value.number, 0L));
        break;
    case ConfigField::kLogDir:
        config->logDir = value.text;
        break;
    case ConfigField::kLogfileMaxSize:
        config->logfileMaxSize = LongToInt(value.number);
        break;
    case ConfigField::kBufferMaxSize:
        config->bufferMaxSize = LongToInt(value.number);
        break;
    case ConfigField::kDefaultFileLine:
        config->defaultFileLine = value.number != 0;
        break;
    case ConfigField::kDefaultThreadId:
        config->defaultThreadId = value.number != 0;
        break;
    case ConfigField::kMaxDirSize:
        config->maxDirSize = LongToInt(value.number);
        break;
    case ConfigField::kMaxFileHistory:
        config->maxFileHistory = LongToInt(value.number);
        break;
    case ConfigField::kModuleLevel:
        break;  // per module, by ParseConfiguration
    }
}

// The library's document: UTF-8 storage, no repeated keys (a later one
// replaces an earlier one), no multi-line values.
using Document = CSimpleIniA;

// The value of one key, listed in settings when they are asked for.
ConfigValue ReadKey(const Document& document, const ConfigKey& key, const char* name, long fallback,
                    std::vector<ConfigSetting>* settings) {
    // The null default keeps an absent key apart from one written with an empty value;
    // ReadConfigValue and fromFile both depend on the difference.
    const char* text = document.GetValue(key.section, name, nullptr);
    ConfigValue value = ReadConfigValue(key, text, fallback);
    if (settings != nullptr) {
        // The stored pointer outlives the parse because callers pass rows of the static vector
        // behind ConfigKeys().
        settings->push_back({&key, name, value, text != nullptr, text != nullptr ? text : ""});
    }
    return value;
}

// The keys of a section in the order of the file.
std::vector<std::string> KeysOf(const Document& document, const char* section) {
    Document::TNamesDepend keys;
    document.GetAllKeys(section, keys);
    keys.sort(Document::Entry::LoadOrder());
    std::vector<std::string> names;
    // The entries point into the document's own storage; the copies do not depend on it.
    for (const Document::Entry& key : keys) names.push_back(key.pItem);
    return names;
}

// With default_appender=0 and app=3 under [exeappender], a process named APP first gets
// appenderType 0 from the [global] row and then 3 from its own entry. Another process keeps 0.
void ParseDocument(const Document& document, const std::string& exeName, Configuration* config,
                   std::vector<ConfigSetting>* settings) {
    for (const ConfigKey& key : ConfigKeys()) {
        // An absent key is stored too, with its default, so each named row sets its field.
        if (key.name != nullptr) {
            Store(key, ReadKey(document, key, key.name, key.defaultNumber, settings), config);
        } else if (key.field == ConfigField::kExeAppender) {
            // Only this executable's entry picks its sink; the others are
            // read when settings are listed.
            const long configured = config->appenderType;
            // The fallback was taken before this loop, so entries listed after this executable's
            // own still fall back to default_appender and not to the sink just stored.
            for (const std::string& name : KeysOf(document, key.section)) {
                if (EqualsNoCase(name, exeName)) {
                    Store(key, ReadKey(document, key, name.c_str(), configured, settings), config);
                } else if (settings != nullptr) {
                    // The result is dropped on purpose: the call is made for the entry it adds to
                    // settings.
                    ReadKey(document, key, name.c_str(), configured, settings);
                }
            }
        } else {
            for (const std::string& name : KeysOf(document, key.section)) {
                // The map ignores letter case, so a module is found however the file spells it. An
                // unreadable level is stored as default_loglevel, which its own row has set by
                // now.
                config->moduleLevels[name] =
                    ReadKey(document, key, name.c_str(), config->defaultLogLevel, settings).number;
            }
        }
    }
}

}  // namespace

// Must treat the same names as equal as EqualsNoCase does, or map look-ups and key matching would
// disagree. "Net" and "NET" are equivalent here: neither sorts before the other.
bool NoCaseLess::operator()(const std::string& left, const std::string& right) const {
    const std::size_t common = left.size() < right.size() ? left.size() : right.size();
    for (std::size_t i = 0; i < common; ++i) {
        char a = LowerCase(left[i]);
        char b = LowerCase(right[i]);
        if (a != b) return a < b;
    }
    // When one name begins the other, the shorter sorts first: "net" comes before "NETWORK".
    return left.size() < right.size();
}

bool EqualsNoCase(const std::string& left, const std::string& right) {
    // The length test also keeps right[i] in range in the loop below.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (LowerCase(left[i]) != LowerCase(right[i])) return false;
    }
    return true;
}

// Built on the first call and constant afterwards, so pointers to its rows, as FindConfigKey
// returns and ConfigSetting holds, stay valid.
const std::vector<ConfigKey>& ConfigKeys() {
    static const std::vector<ConfigKey> keys(std::begin(kKeyTable), std::end(kKeyTable));
    return keys;
}

const ConfigKey* FindConfigKey(const std::string& section, const std::string& key) {
    for (const ConfigKey& known : ConfigKeys()) {
        // The null test must come first: comparing would build a std::string from the null name of
        // an any-key row.
        if (EqualsNoCase(section, known.section) && (known.name == nullptr || EqualsNoCase(key, known.name))) {
            return &known;
        }
    }
    return nullptr;
}

bool IsConfigSection(const std::string& section) {
    for (const ConfigKey& known : ConfigKeys()) {
        if (EqualsNoCase(section, known.section)) return true;
    }
    return false;
}

// "0x1F" gives 31, "010" is decimal and gives 10, and "12MB" is refused. A number too large for
// long is not refused: strtol returns the nearest limit, and the clamps of the key's type apply to
// it.
bool ParseConfigInteger(const std::string& text, long* value) {
    // The reader copies the value into 64 bytes first: a longer one is none.
    if (text.empty() || text.size() >= 64) return false;
    const char* digits = text.c_str();
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Without this test a bare "0x" would leave strtol an empty text, which ends at its
        // terminator and would pass as 0.
        if (text.size() == 2) return false;
        digits += 2;
        base = 16;
    }
    char* end = nullptr;
    long number = std::strtol(digits, &end, base);
    // Also refuses text without digits: strtol then leaves end at the start, on a character that
    // is not the terminator.
    if (*end != '\0') return false;
    *value = number;
    return true;
}

// The first character decides, except after "o", so "yes", "y" and "10" are all true. A lone "o"
// is refused because on and off differ only from the second character.
bool ParseConfigBoolean(const std::string& text, bool* value) {
    if (text.empty()) return false;
    switch (text[0]) {
    case 't': case 'T': case 'y': case 'Y': case '1':
        *value = true;
        return true;
    case 'f': case 'F': case 'n': case 'N': case '0':
        *value = false;
        return true;
    case 'o': case 'O':
        if (text.size() > 1 && LowerCase(text[1]) == 'n') {
            *value = true;
            return true;
        }
        if (text.size() > 1 && LowerCase(text[1]) == 'f') {
            *value = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Integers are not limited to the range of the names: "9" is accepted as 9.
bool ParseConfigLevel(const std::string& text, long* value) {
    static const struct {
        const char* name;
        long level;
    } kNames[] = {{"trace", 0}, {"debug", 1}, {"info", 2},  {"warn", 3},     {"warning", 3}, {"err", 4},
                  {"error", 4}, {"fatal", 5}, {"critical", 5}, {"off", 6}};
    for (const auto& named : kNames) {
        if (EqualsNoCase(text, named.name)) {
            *value = named.level;
            return true;
        }
    }
    return ParseConfigInteger(text, value);
}

// ReadConfigValue uses the null result as its test for an unknown sink, so the range here must
// match the entries of kNames.
const char* SinkName(long sink) {
    static const char* const kNames[] = {"the shared-memory ring", "the console", "the debugger output",
                                         "rolling files"};
    return sink >= 0 && sink <= 3 ? kNames[sink] : nullptr;
}

std::string DefaultLogDirectory() {
    return platform::DefaultLogDirectory();
}

// "logs:rw" splits into "logs" and "rw"; "logs" alone has no mode and grants reading only. The
// outputs are written after the last check, so a refused text leaves them untouched.
bool ParseAccessGroup(const std::string& text, std::string* group, bool* groupWrites) {
    std::size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    std::string mode = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    // "logs:" is refused although its mode is empty, because the colon is there. The split is at
    // the first colon, so "a:b:rw" has the mode "b:rw" and is refused too.
    if (name.empty() || name[0] == '-' || (colon != std::string::npos && mode != "rw")) return false;
    for (char c : name) {
        if (!IsGroupNameCharacter(c)) return false;
    }
    *group = name;
    *groupWrites = !mode.empty();
    return true;
}

// Directory, group and boolean values return from the first switch. The numeric types share one
// parse below it, then a second switch applies each type's limits and unit. An absent or empty
// value gets no note about its syntax.
ConfigValue ReadConfigValue(const ConfigKey& key, const char* text, long fallback) {
    ConfigValue value;
    const std::string written = text != nullptr ? text : "";
    const bool given = text != nullptr;

    switch (key.type) {
    case ConfigType::kDirectory:
        // The value as written, also when empty; only a missing key gives
        // the default.
        value.text = given ? written : DefaultLogDirectory();
        // Windows takes either separator as written; on POSIX a backslash
        // left in place would become part of a file name.
        if (platform::PathSeparator() == '/') std::replace(value.text.begin(), value.text.end(), '\\', '/');
        // "/var/log/app" becomes "/var/log/app/". Empty text is left alone; adding a separator
        // would turn it into the root folder.
        if (!value.text.empty() && value.text.back() != '\\' && value.text.back() != '/') {
            value.text += platform::PathSeparator();
        }
        return value;
    case ConfigType::kAccessGroup:
        // On a refusal value.text stays empty, which Store passes on as no group at all.
        if (given && !written.empty() && !ParseAccessGroup(written, &value.text, &value.groupWrites)) {
            value.note = "not a group name, nor NAME:rw; the regions stay open to their owner only";
        }
        return value;
    case ConfigType::kBoolean: {
        // Starts from the fallback, which ParseConfigBoolean leaves in place when it refuses the
        // text.
        bool flag = fallback != 0;
        if (given && !written.empty() && !ParseConfigBoolean(written, &flag)) {
            value.note = "not a boolean (1/0, true/false, yes/no, on/off); the library uses the default " +
                         std::string(key.defaultText);
        }
        value.number = flag ? 1 : 0;
        return value;
    }
    case ConfigType::kSink:
    case ConfigType::kLevel:
    case ConfigType::kCount:
    case ConfigType::kMegabytes:
    case ConfigType::kRingMegabytes:
    case ConfigType::kSeconds:
        break;
    }

    // The parsers write only on success, so absent, empty and malformed values all go on with the
    // fallback, through the same limits and unit conversion as a written number.
    long number = fallback;
    const bool level = key.type == ConfigType::kLevel;
    const bool fromText =
        given && (level ? ParseConfigLevel(written, &number) : ParseConfigInteger(written, &number));
    if (given && !written.empty() && !fromText) {
        value.note = std::string(level ? "not a level (a name such as debug, or a number)" : "not a number") +
                     "; the library uses the default " + key.defaultText;
    }
    switch (key.type) {
    case ConfigType::kSink:
        // The number is kept as written, so 7 reaches appenderType as 7. Testing fromText keeps an
        // entry that merely inherits a bad default_appender from getting this note as well.
        if (fromText && SinkName(number) == nullptr) {
            value.note = "not a sink (0 ring, 1 console, 2 debugger, 3 files); the library stays inert and "
                         "logs nothing";
        }
        break;
    case ConfigType::kSeconds:
        // Both limits are themselves allowed. The number is replaced before the note is built, so
        // the note quotes what is used: -5 is reported as 0.
        if (number < 0 || number > kMaxSeconds) {
            number = number < 0 ? 0 : kMaxSeconds;
            value.note = "outside 0 to " + std::to_string(kMaxSeconds) + " seconds; the library takes " +
                         std::to_string(number);
        }
        break;
    case ConfigType::kMegabytes:
        // Checked before the conversion, which clamps without a word and leaves bytes in number.
        if (number >= kFirstUnfitMegabytes) {
            value.note = "2048 MB and more do not fit the library's 32-bit size; it takes 2147483647 bytes";
        }
        number = MegabytesToBytes(number);
        break;
    case ConfigType::kRingMegabytes:
        if (number > kMaxBufferSizeMb) {
            value.note = "above " + std::to_string(kMaxBufferSizeMb) + " MB; the library takes " +
                         std::to_string(kLargeBufferFallbackMb) + " MB";
            number = kLargeBufferFallbackMb;
        } else if (number <= 0) {
            // No room for a ring behind the control block.
            value.note = "leaves no room for a ring; the library takes the default " +
                         std::to_string(kDefaultBufferSizeMb) + " MB";
            number = kDefaultBufferSizeMb;
        }
        // The count is between 1 and 1000 by now, so the result is at most 1048576000 bytes and
        // the clamp to INT_MAX does not come into play. A written 1001 arrives as 100 and gives
        // 104857600.
        number = MegabytesToBytes(number);
        break;
    default:
        break;
    }
    value.number = number;
    return value;
}

// With the overrides net=1 and a bare level 4, "NET" gets 1 and "db" gets 4, even if [loglevel]
// has an entry for db. Without overrides, db gets that entry.
long Configuration::ModuleLevel(const std::string& name) const {
    auto over = levelOverrides.modules.find(name);
    if (over != levelOverrides.modules.end()) return over->second;
    if (levelOverrides.everyModule) return levelOverrides.everyLevel;
    auto found = moduleLevels.find(name);
    return found != moduleLevels.end() ? found->second : defaultLogLevel;
}

Configuration ParseConfiguration(const std::string& text, const std::string& exeName,
                                 std::vector<ConfigSetting>* settings) {
    try {
        Document document(false, false, false);
        // A failed load may leave part of the file in the document. Reset drops it, so the
        // defaults are not mixed with half a file. Empty text skips the load but still goes
        // through ParseDocument, so the settings are listed with their defaults.
        if (!text.empty() && document.LoadData(text) != SI_OK) document.Reset();
        Configuration config;
        ParseDocument(document, exeName, &config, settings);
        return config;
    } catch (const std::bad_alloc&) {
        // The list may be partly filled; it is emptied so that it does not describe values the
        // returned defaults lack.
        if (settings != nullptr) settings->clear();
        return Configuration();
    }
}

}  // namespace tqlog
