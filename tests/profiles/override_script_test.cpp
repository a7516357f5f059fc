// The override script wrapper: what main gets and must give back, the
// engine's errors, the missing bindings and the time limit.

#include "real_core.h"
#include "state/controller_secret.h"
#include "state/profiles/config_generation.h"
#include "state/profiles/override_script.h"
#include "support/manual_clock.h"

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

// The id is always "s", the same value the generator test puts into currentId, and that match is
// what picks the script there.
Script script(const char *content) {
    return Script{QStringLiteral("s"), QStringLiteral("script"), QString::fromUtf8(content)};
}

// Without a clock argument the evaluation runs on a local ManualClock that nobody advances, so the
// time limit cannot end the script. An endless script therefore needs a clock from the caller,
// moved forward while the call waits. Both clocks outlive the evaluation, because runCatching
// waits for its outcome before the local one goes out of scope.
test::Outcome<ScriptOutcome> evaluate(const char *content, ordered_json config,
                                      ManualClock *clock = nullptr) {
    ManualClock own;
    return test::runCatching(
        evaluateOverrideScript(std::move(config), script(content), clock ? clock : &own));
}

} // namespace

TEST(OverrideScript, WithoutAScriptTheConfigurationPassesUnchanged) {
    ManualClock clock;
    // The null is kept as it is: without a script nothing is filled in, neither an empty rule list
    // nor the "proxy-providers" object that main is given.
    const ordered_json config = {{"rules", nullptr}};
    const auto out = test::runCatching(evaluateOverrideScript(config, std::nullopt, &clock));
    ASSERT_TRUE(out.value);
    EXPECT_EQ(out.value->config, config);
    EXPECT_FALSE(out.value->interrupted);
}

TEST(OverrideScript, MainGetsTheConfigurationWithProvidersAndItsObjectIsTheResult) {
    // The input has no "proxy-providers", yet the identity script returns one. The key is thus
    // added before main runs and stays in the result, as an empty object after the given keys.
    const auto same =
        evaluate("function main(c) { return c; }", {{"mode", "rule"}, {"rules", {"MATCH,DIRECT"}}});
    ASSERT_TRUE(same.value) << same.error.toStdString();
    EXPECT_EQ(same.value->config, (ordered_json{{"mode", "rule"},
                                                {"rules", {"MATCH,DIRECT"}},
                                                {"proxy-providers", ordered_json::object()}}));

    // A null "proxy-providers" also reaches main as an object. Were it still null, setting the
    // property p on it would throw a TypeError and the evaluation would fail.
    const auto changed = evaluate(R"(function main(c) {
        c.rules.push("MATCH,REJECT");
        c["proxy-providers"].p = {type: "http", url: "https://x/y"};
        return c;
    })",
                                  {{"proxy-providers", nullptr}, {"rules", {"A"}}});
    ASSERT_TRUE(changed.value) << changed.error.toStdString();
    EXPECT_EQ(changed.value->config["rules"], (ordered_json{"A", "MATCH,REJECT"}));
    EXPECT_EQ(changed.value->config["proxy-providers"]["p"]["type"], "http");
}

TEST(OverrideScript, FailuresCarryTheEnginesTextOrNameTheWrongAnswer) {
    // A null error means the wording is left open and the text only has to be non-empty. The
    // wrong-type messages end with the answer turned into a string, as JavaScript does it: [1, 2]
    // becomes "1,2". The loop of 600 wraps one object in 600 others, which is past the accepted
    // depth; the object that refers to itself has no finite depth at all.
    const struct {
        const char *content;
        const char *error;
    } cases[] = {
        {"function main(c) { throw new Error('no nodes'); }", "Error: no nodes"},
        {"var x = 1;", "ReferenceError: main is not defined"},
        {"function main(c) { return 'text'; }", "the override script's main must return an object, not text"},
        {"function main(c) { return [1, 2]; }", "the override script's main must return an object, not 1,2"},
        {"function main(c) { return null; }", "the override script's main must return an object, not null"},
        {"function main(c) { return function () {}; }", nullptr},
        {"function main(c) { var a = {}; a.self = a; return a; }", nullptr},
        {"function main(c) { var o = {}; for (var i = 0; i < 600; i++) o = {o: o}; return o; }",
         "the override script's answer is nested too deeply"},
        {"function main(c) {", nullptr},
    };
    for (const auto &c : cases) {
        const auto out = evaluate(c.content, ordered_json::object());
        EXPECT_FALSE(out.value) << c.content;
        EXPECT_TRUE(out.finished) << c.content;
        if (c.error)
            EXPECT_EQ(out.error, QString::fromUtf8(c.error)) << c.content;
        else
            EXPECT_FALSE(out.error.isEmpty()) << c.content;
    }
}

TEST(OverrideScript, TheEngineOffersNoFileNetworkOrProcessBindings) {
    // A plain function called without a receiver has the global object as its this. Looking names
    // up as properties of it gives "undefined" for a missing one, where naming it directly would
    // throw a ReferenceError. The answer is a new object, so it holds just the names that were
    // looked up and no "proxy-providers".
    const auto out = evaluate(R"(function main(c) {
        var names = ["require", "process", "XMLHttpRequest", "fetch", "Qt", "print", "console", "gc",
                     "readFile", "importScripts", "WebSocket", "setTimeout"];
        var seen = {};
        var global = (function () { return this; })();
        names.forEach(function (n) { seen[n] = typeof global[n]; });
        return seen;
    })",
                              ordered_json::object());
    ASSERT_TRUE(out.value) << out.error.toStdString();
    for (const auto &[name, type] : out.value->config.items())
        EXPECT_EQ(type, "undefined") << name;
}

TEST(OverrideScript, AScriptRunningPastItsLimitIsStoppedAndItsChangesLeftOut) {
    ManualClock clock;
    // The global pool is shared by the whole process, so the later check compares with the count
    // before the call instead of expecting zero.
    const int threadsBefore = QThreadPool::globalInstance()->activeThreadCount();
    const ordered_json config = {{"rules", {"A"}}};
    bool advanced = false;
    const auto out = test::runCatching(
        evaluateOverrideScript(config, script("function main(c) { c.rules = []; while (true) {} }"), &clock),
        20000, [&] {
            // The clock jumps by the full limit a single time, while the script is looping. The
            // test so reaches the limit without waiting for it in real time.
            if (!advanced) {
                advanced = true;
                clock.advance(overrideScriptLimit);
            }
        });
    // Running out of time is reported as a value with the interrupted flag, unlike a thrown error.
    // The script emptied c.rules before it looped, and the result still has "A": main worked on
    // its own copy.
    ASSERT_TRUE(out.value) << out.error.toStdString();
    EXPECT_TRUE(out.value->interrupted);
    EXPECT_EQ(out.value->config, config);
    // The engine really stops: its worker is given back.
    EXPECT_TRUE(
        test::waitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() <= threadsBefore; }));
    EXPECT_EQ(overrideScriptInterruptedText(),
              QStringLiteral("The override script ran longer than 5 seconds and was stopped; this "
                             "configuration was applied without its changes"));
}

TEST(OverrideScript, AStoppedScriptLeavesTheGenerationToGoOnWithoutItAndTellsTheUser) {
    test::RealCore core;
    ASSERT_TRUE(core.start());
    const QString id = QStringLiteral("1765800000001");
    core.write(id, "proxies: []\nrules:\n  - MATCH,DIRECT\n");
    Config config;
    Profile profile;
    profile.id = id;
    profile.overrideData.enable = true;
    // This rule makes the fallback visible. It shows up in the generated document only if the
    // profile's own override is applied after the script was stopped.
    profile.overrideData.rule.addedRules = {
        Rule{QStringLiteral("1"), QStringLiteral("DOMAIN,a.example,REJECT")}};
    config.profiles = {profile};
    config.currentProfileId = id;
    config.scriptProps.scripts = {script("function main(c) { for (;;) {} }")};
    // Selects the script by the id that script() gives it.
    config.scriptProps.currentId = QStringLiteral("s");

    ManualClock clock;
    QStringList told;
    ConfigGeneratorOptions options{.controllerSecret = [] { return controllerSecret(); }};
    options.store = core.store.get();
    options.paths = &core.paths;
    options.clock = &clock;
    options.notifyUser = [&](const QString &text) { told << text; };
    options.console = [&](const QString &) {};
    ConfigGenerator generator(options);
    // The limit is on the generator's clock; the core's link keeps real time.
    bool advanced = false;
    const auto out = test::runCatching(generator.patchRawConfig(config, ClashConfig{}), 20000, [&] {
        // Generation has other work to do before the script starts. The single jump waits for a
        // busy pool thread, since time that passes before the script runs would not count against
        // its limit and the loop would then go on.
        if (!advanced && QThreadPool::globalInstance()->activeThreadCount() > 0) {
            advanced = true;
            clock.advance(overrideScriptLimit);
        }
    });
    ASSERT_TRUE(out.value) << out.error.toStdString();
    // The same text goes out twice: in the outcome's notice for the caller, and once through
    // notifyUser.
    EXPECT_EQ(out.value->notice, overrideScriptInterruptedText());
    EXPECT_EQ(told, QStringList{overrideScriptInterruptedText()});
    // Generated as without a script: the profile's own rule override applies.
    EXPECT_EQ(out.value->document["rule"], (ordered_json{"DOMAIN,a.example,REJECT", "MATCH,DIRECT"}));
    // The empty object made for main does not leak into a configuration generated without the
    // script's answer.
    EXPECT_FALSE(out.value->document.contains("proxy-providers"));

    // A failing script fails the generation with the engine's text.
    config.scriptProps.scripts = {script("function main(c) { throw new TypeError('bad'); }")};
    // No clock step is needed here, as the script ends by itself. A script that throws fails the
    // generation, whereas one that was stopped lets it go on.
    const auto failed = test::runCatching(generator.patchRawConfig(config, ClashConfig{}));
    EXPECT_EQ(failed.error, QStringLiteral("TypeError: bad"));
}
