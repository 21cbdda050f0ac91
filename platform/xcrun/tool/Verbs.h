#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/xcrun/state/DeviceSet.h"

namespace xcrun {

using Arguments = std::vector<std::string>;

// A verb: the words that name it ("simctl", "listapps") and its handler, which receives the
// arguments after those words and answers the exit status. A handler reports a failure by
// throwing xcrun::Failure.
struct Verb {
    std::vector<std::string> words;
    int (*handler)(const Arguments& rest);
    std::string usage; // shown when no verb matches
};

// Each verb group's source file registers its verbs with one static VerbGroup; adding verbs
// needs no edit anywhere else.
struct VerbGroup {
    VerbGroup(std::initializer_list<Verb> verbs);
};

// Runs the verb whose words begin `arguments` (the longest such); status 64 and the usage on
// standard error when none does.
int dispatch(const Arguments& arguments);

// The whole argument list of the running call (after "xcrun").
const Arguments& invocation();

// Options of a call: words that start with "-", some of which take the next argument as value.
struct Options {
    std::vector<std::string> positionals;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& flag) const { return flags.count(flag) != 0 || values.count(flag) != 0; }
    std::optional<std::string> value(const std::string& option) const;
    std::vector<std::string> all(const std::string& option) const; // every value of a repeatable option
    std::multimap<std::string, std::string> repeated;
};

// Splits `rest`; options named in `withValue` consume the following argument.
Options parseOptions(const Arguments& rest, const std::set<std::string>& withValue);

} // namespace xcrun
