// The configuration file's schema: its sections and keys, their types,
// defaults and clamps, and the parse of a file into a Configuration. The
// library runs on the Configuration; tqlogctl's config commands use the same
// table and the same parse (they link these objects), so that what they
// report is what the library does.
#ifndef TQLOG_CORE_CONFIG_SCHEMA_H
#define TQLOG_CORE_CONFIG_SCHEMA_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tqlog {

// Section and key names match without regard to ASCII letter case, as in the
// INI reader.
struct NoCaseLess {
    bool operator()(const std::string& left, const std::string& right) const;
};
bool EqualsNoCase(const std::string& left, const std::string& right);

// What a key holds and how its value is taken.
enum class ConfigType {
    kSink,           // an appender type; outside 0 to 3 the library stays inert
    kBoolean,
    kLevel,          // a module threshold
    kCount,
    kMegabytes,      // a size in MB, kept in bytes; 2048 MB and more are clamped
    kRingMegabytes,  // the ring's size in MB: above 1000 it is 100, 0 or less 20
    kSeconds,        // a duration; below 0 it is 0, above a year a year
    kDirectory,      // a folder; a trailing separator is ensured
    kAccessGroup     // NAME or NAME:rw
};

// Which setting of the Configuration a key sets.
enum class ConfigField {
    kDefaultAppender,
    kAsyncMode,
    kDefaultLogLevel,
    kAccessGroup,
    kEndedRingMaxAge,
    kEndedRingsMaxSize,
    kExeAppender,  // [exeappender]: any executable's name
    kLogDir,
    kLogfileMaxSize,
    kBufferMaxSize,
    kDefaultFileLine,
    kDefaultThreadId,
    kMaxDirSize,
    kMaxFileHistory,
    kModuleLevel  // [loglevel]: any module's name
};

struct ConfigKey {
    const char* section;
    const char* name;  // null: any key of the section
    ConfigType type;
    ConfigField field;
    long defaultNumber;       // integers in the key's unit (MB for sizes); booleans 0 or 1
    const char* defaultText;  // the default as people read it
};

// Every key the library reads, grouped by section in the order config show
// prints them: [global], [exeappender], [appender], [loglevel].
const std::vector<ConfigKey>& ConfigKeys();
// The schema's entry for a key, null for an unknown one; for the sections
// of any key, their one entry.
const ConfigKey* FindConfigKey(const std::string& section, const std::string& key);
bool IsConfigSection(const std::string& section);

// The value syntax of the INI reader's integer and boolean look-ups: decimal
// or "0x" hexadecimal text with nothing after the number; a boolean's first
// character 1/t/y or 0/f/n, or on/off. False (value untouched) for anything
// else, an empty text included.
bool ParseConfigInteger(const std::string& text, long* value);
bool ParseConfigBoolean(const std::string& text, bool* value);
// A threshold, in [loglevel], default_loglevel and TQLOG_LEVEL: a level's
// name in any case (trace, debug, info, warn or warning, err or error, fatal
// or critical, off for 6, which no named level passes), or an integer as
// ParseConfigInteger takes it. False (value untouched) for anything else.
bool ParseConfigLevel(const std::string& text, long* value);

// What an appender type writes to, for people; null for a value that leaves
// the library inert.
const char* SinkName(long sink);

// The log folder when logdir is not set.
std::string DefaultLogDirectory();

// The regions' (and log files') access group: NAME, or NAME:rw to let its
// members change levels too. False for any other text.
bool ParseAccessGroup(const std::string& text, std::string* group, bool* groupWrites);

// How the library takes one value.
struct ConfigValue {
    long number = 0;    // integer types in bytes for sizes; booleans 0 or 1
    std::string text;   // kDirectory, kAccessGroup (the group's name)
    bool groupWrites = false;  // kAccessGroup
    // Why the value is not taken as written (malformed, clamped, leaves the
    // library inert); empty when it is.
    std::string note;
};
// text: as written in the file, null when the key is absent. fallback: the
// default in effect (for [exeappender] the configured default_appender, for
// [loglevel] default_loglevel; the key's own default for the others).
ConfigValue ReadConfigValue(const ConfigKey& key, const char* text, long fallback);

using ModuleLevels = std::map<std::string, long, NoCaseLess>;

// Thresholds that win over the file's when a module registers: those of the
// TQLOG_LEVEL variable (core/level_environment.h).
struct LevelOverrides {
    bool everyModule = false;  // a bare level was given: everyLevel
    long everyLevel = 0;
    ModuleLevels modules;      // NAME=LEVEL, over everyLevel
};

// The settings the library runs on. Sizes in bytes.
struct Configuration {
    int appenderType = 0;
    bool asyncMode = false;
    int defaultLogLevel = 2;
    // Whom the regions and log files are open to besides their owner: the
    // members of this group (empty: nobody) for reading, and with
    // accessGroupWrites for changing levels too.
    std::string accessGroup;
    bool accessGroupWrites = false;
    // How long, and up to what size in all, the rings of processes that
    // ended without closing them are kept for readers (POSIX).
    long endedRingMaxAge = 3600;
    int endedRingsMaxSize = 256 << 20;
    std::string logDir = DefaultLogDirectory();
    bool defaultFileLine = false;
    bool defaultThreadId = true;
    int maxDirSize = 500 << 20;
    int maxFileHistory = 7;
    int logfileMaxSize = 50 << 20;
    int bufferMaxSize = 20 << 20;
    // [loglevel]: the thresholds of the modules named there.
    ModuleLevels moduleLevels;
    // Not from the file: TQLOG_LEVEL, set by the library's loaders.
    LevelOverrides levelOverrides;

    // The threshold of a module when it registers (its name cut to 9
    // characters): its own override, else the override of every module, else
    // its [loglevel] entry, else default_loglevel.
    long ModuleLevel(const std::string& name) const;
};

// One setting as the parse took it, for people (config show).
struct ConfigSetting {
    const ConfigKey* key;
    std::string name;  // as in the file for [exeappender] and [loglevel]
    ConfigValue value;
    bool fromFile = false;  // false: the key is absent and the default holds
    std::string written;    // the file's text for the key
};

// Larger files are not configuration files.
constexpr std::size_t kMaxConfigFileSize = 1 << 20;

// Parses the text of a configuration file (empty: no file, every default)
// for the executable exeName (its [exeappender] entry picks its sink). With
// settings, also lists every setting with its value in effect, in the order
// of ConfigKeys (every [exeappender] entry, whichever exeName is). A text
// the INI reader cannot take, or no memory, gives the defaults.
Configuration ParseConfiguration(const std::string& text, const std::string& exeName,
                                 std::vector<ConfigSetting>* settings = nullptr);

}  // namespace tqlog

#endif
