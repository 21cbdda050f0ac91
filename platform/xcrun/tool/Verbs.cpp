/*
 * Matches a call's words against the verbs that other source files registered during static
 * initialisation, and hands the leftover arguments to the handler of the longest match. Handlers
 * split those leftovers with parseOptions and can read the full call through invocation(), which
 * dispatch fills before it looks for a verb. A Failure that leaves a handler is caught in
 * dispatch, where its text goes to standard error and its exitCode becomes the status.
 */
#include "platform/xcrun/tool/Verbs.h"

#include <iostream>

namespace xcrun {

namespace {

// A function-local static is built on first use, so a VerbGroup in another source file can
// register before this file's own statics are set up.
std::vector<Verb>& registry() {
    static std::vector<Verb> verbs;
    return verbs;
}

Arguments& currentInvocation() {
    static Arguments arguments;
    return arguments;
}

} // namespace

const Arguments& invocation() {
    return currentInvocation();
}

VerbGroup::VerbGroup(std::initializer_list<Verb> verbs) {
    for (const auto& verb : verbs)
        registry().push_back(verb);
}

int dispatch(const Arguments& arguments) {
    currentInvocation() = arguments;
    const Verb* chosen = nullptr;
    for (const auto& verb : registry()) {
        // The length test also keeps std::equal inside `arguments`. Among equally long matches the
        // first registered stays chosen.
        if (verb.words.size() > arguments.size() ||
            (chosen != nullptr && verb.words.size() <= chosen->words.size()))
            continue;
        if (std::equal(verb.words.begin(), verb.words.end(), arguments.begin()))
            chosen = &verb;
    }
    if (chosen == nullptr) {
        std::cerr << "Usage: xcrun <simctl|devicectl> <verb> ...\n";
        for (const auto& verb : registry())
            std::cerr << "  xcrun " << verb.usage << '\n';
        return 64;
    }
    const Arguments rest(arguments.begin() + static_cast<std::ptrdiff_t>(chosen->words.size()),
                         arguments.end());
    try {
        return chosen->handler(rest);
    } catch (const Failure& failure) {
        std::cerr << "An error was encountered processing the command: " << failure.what() << '\n';
        return failure.exitCode;
    }
}

std::optional<std::string> Options::value(const std::string& option) const {
    if (auto found = values.find(option); found != values.end())
        return found->second;
    return std::nullopt;
}

std::vector<std::string> Options::all(const std::string& option) const {
    std::vector<std::string> found;
    auto [begin, end] = repeated.equal_range(option);
    for (auto it = begin; it != end; ++it)
        found.push_back(it->second);
    return found;
}

Options parseOptions(const Arguments& rest, const std::set<std::string>& withValue) {
    Options options;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const auto& argument = rest[i];
        // A lone "-" is a positional.
        if (argument.size() > 1 && argument[0] == '-') {
            if (withValue.count(argument) != 0) {
                if (i + 1 >= rest.size())
                    throw Failure("Missing value for option " + argument, 64);
                // A repeated option keeps its last value here, while `repeated` keeps them all.
                options.values[argument] = rest[i + 1];
                options.repeated.emplace(argument, rest[i + 1]);
                ++i;
            } else {
                options.flags.insert(argument);
            }
        } else {
            options.positionals.push_back(argument);
        }
    }
    return options;
}

} // namespace xcrun
