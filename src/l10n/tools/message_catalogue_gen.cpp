// Build-time generator: reads the message catalogue (messages.json) and writes
// the typed getters of AppMessages plus the compiled-in table of every text.
// It refuses a catalogue whose parametrised texts disagree on their parameters,
// so such a slip fails the build instead of showing a broken text.
//
// Usage: kerravo_l10n_gen <messages.json> <output directory>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../languages.h"

namespace {

using nlohmann::ordered_json;

// Column order of the compiled table: the supported locales in their fixed order.
const std::vector<std::string> kLanguages = [] {
    std::vector<std::string> codes;
    for (const kerravo::Language &language : kerravo::kLanguages)
        codes.emplace_back(language.code);
    return codes;
}();

struct Entry {
    std::string key;
    std::vector<std::string> params;
    std::string plural; // the parameter that chooses the form of a count text; empty for none
    std::string defaultText;
    std::vector<const std::string *> texts; // per kLanguages; nullptr = absent from that catalogue
    std::vector<std::string> storage;
};

[[noreturn]] void fail(const std::string &message) {
    std::cerr << "messages.json: " << message << "\n";
    std::exit(1);
}

bool isIdentifier(const std::string &s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0]))))
        return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Every "{name}" place of a text, in order, found the way the run-time filling
// finds them: an identifier between braces.
std::vector<std::string> placesOf(const std::string &text) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{')
            continue;
        const std::size_t close = text.find('}', i + 1);
        if (close == std::string::npos)
            break;
        const std::string name = text.substr(i + 1, close - i - 1);
        if (isIdentifier(name)) {
            names.push_back(name);
            i = close;
        }
    }
    return names;
}

void checkPlaces(const Entry &e, const std::string &where, const std::string &text) {
    const auto places = placesOf(text);
    if (places != e.params) {
        std::string got;
        for (const auto &p : places)
            got += "{" + p + "}";
        std::string want;
        for (const auto &p : e.params)
            want += "{" + p + "}";
        fail("key \"" + e.key + "\", " + where + ": the text has the places " +
             (got.empty() ? "(none)" : got) + " but the key's parameters are " +
             (want.empty() ? "(none)" : want) + " (each once, in parameter order)");
    }
}

// The plural categories each language has forms for (CLDR cardinal rules of
// whole counts); a count text gives exactly these forms, or one text where the
// language has "other" alone.
// The default text counts as English.
std::vector<std::string> pluralCategories(const std::string &lang) {
    const kerravo::Language *language = kerravo::languageOf(lang == "default" ? "en" : lang);
    if (!language)
        return {"other"};
    std::vector<std::string> categories;
    for (std::size_t i = 0; i < language->pluralCategoryCount; ++i)
        categories.emplace_back(language->pluralCategories[i]);
    return categories;
}

// The text of a row in one language, checked and written the way the table
// holds it: a plain text, or for a count text with several forms
// "\x1f" category "\x1e" text per form.
std::string formsText(const Entry &e, const std::string &lang, const ordered_json &v) {
    if (v.is_string()) {
        if (!e.plural.empty() && pluralCategories(lang).size() > 1)
            fail("key \"" + e.key + "\", " + lang + ": a count text needs the forms " + [&] {
                std::string names;
                for (const auto &c : pluralCategories(lang))
                    names += (names.empty() ? "" : "/") + c;
                return names;
            }());
        checkPlaces(e, lang, v.get<std::string>());
        return v.get<std::string>();
    }
    if (!v.is_object() || e.plural.empty())
        fail("key \"" + e.key + "\", " + lang + ": a text" +
             (e.plural.empty() ? "" : ", or its plural forms"));
    const auto &wanted = pluralCategories(lang);
    std::string out;
    for (const auto &category : wanted) {
        if (!v.contains(category) || !v[category].is_string())
            fail("key \"" + e.key + "\", " + lang + ": the plural form \"" + category + "\" is missing");
        checkPlaces(e, lang + " " + category, v[category].get<std::string>());
        out += "\x1f" + category + "\x1e" + v[category].get<std::string>();
    }
    for (const auto &[category, _] : v.items())
        if (std::find(wanted.begin(), wanted.end(), category) == wanted.end())
            fail("key \"" + e.key + "\", " + lang + ": no plural form \"" + category + "\" in this language");
    return out;
}

const std::set<std::string> &cppKeywords() {
    static const std::set<std::string> words = {
        "alignas",  "alignof",   "and",       "and_eq",    "asm",        "auto",      "bitand",   "bitor",
        "bool",     "break",     "case",      "catch",     "char",       "class",     "compl",    "concept",
        "const",    "consteval", "constexpr", "constinit", "const_cast", "continue",  "co_await", "co_return",
        "co_yield", "decltype",  "default",   "delete",    "do",         "double",    "else",     "enum",
        "explicit", "export",    "extern",    "false",     "float",      "for",       "friend",   "goto",
        "if",       "inline",    "int",       "long",      "mutable",    "namespace", "new",      "noexcept",
        "not",      "not_eq",    "nullptr",   "operator",  "or",         "or_eq",     "private",  "protected",
        "public",   "register",  "requires",  "return",    "short",      "signed",    "sizeof",   "static",
        "struct",   "switch",    "template",  "this",      "throw",      "true",      "try",      "typedef",
        "typeid",   "typename",  "union",     "unsigned",  "using",      "virtual",   "void",     "volatile",
        "while",    "xor",       "xor_eq",    "signals",   "slots",      "emit",      "foreach",  "forever"};
    return words;
}

// A key that is a C++ keyword gets a trailing underscore as its getter name.
std::string getterName(const std::string &key) {
    return cppKeywords().count(key) ? key + "_" : key;
}

std::string cString(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c); // octal: never swallows the next character
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<Entry> readCatalogue(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        fail("cannot open " + path);
    ordered_json doc;
    try {
        doc = ordered_json::parse(in);
    } catch (const std::exception &e) {
        fail(std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object())
        fail("the top level must be an object of keys");

    std::vector<Entry> entries;
    for (const auto &[key, row] : doc.items()) {
        if (!isIdentifier(key))
            fail("key \"" + key + "\" is not an identifier");
        if (!row.is_object())
            fail("key \"" + key + "\" must map to an object");
        for (const auto &[field, _] : row.items()) {
            if (field != "params" && field != "plural" && field != "default" &&
                std::find(kLanguages.begin(), kLanguages.end(), field) == kLanguages.end())
                fail("key \"" + key + "\" has an unknown field \"" + field + "\"");
        }
        Entry e;
        e.key = key;
        if (row.contains("params")) {
            if (!row["params"].is_array() || row["params"].empty())
                fail("key \"" + key + "\": params must be a non-empty list");
            for (const auto &p : row["params"]) {
                if (!p.is_string() || !isIdentifier(p.get<std::string>()))
                    fail("key \"" + key + "\": every parameter must be an identifier");
                if (std::find(e.params.begin(), e.params.end(), p.get<std::string>()) != e.params.end())
                    fail("key \"" + key + "\": parameter \"" + p.get<std::string>() + "\" named twice");
                e.params.push_back(p.get<std::string>());
            }
        }
        if (row.contains("plural")) {
            if (!row["plural"].is_string() || std::find(e.params.begin(), e.params.end(),
                                                        row["plural"].get<std::string>()) == e.params.end())
                fail("key \"" + key + "\": plural must name one of its parameters");
            e.plural = row["plural"].get<std::string>();
        }
        if (!row.contains("default") || row["default"].is_null())
            fail("key \"" + key + "\" lacks its English default");
        e.defaultText = formsText(e, "default", row["default"]);
        e.storage.reserve(kLanguages.size());
        for (const auto &lang : kLanguages) {
            if (!row.contains(lang))
                fail("key \"" + key + "\" does not say what the " + lang +
                     " catalogue holds (give a text, or null when the catalogue lacks the key)");
            const auto &v = row[lang];
            if (v.is_null()) {
                e.texts.push_back(nullptr);
                continue;
            }
            e.storage.push_back(formsText(e, lang, v));
            e.texts.push_back(&e.storage.back());
        }
        entries.push_back(std::move(e));
    }
    // Byte order of the keys, so that the run-time table can be searched.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    return entries;
}

std::string paramList(const Entry &e) {
    std::string out;
    for (std::size_t i = 0; i < e.params.size(); ++i)
        out += (i ? ", " : "") + std::string("const MessageArg &") + e.params[i];
    return out;
}

void writeFile(const std::string &path, const std::string &content) {
    // Leave an unchanged file alone so that dependants are not rebuilt.
    std::ifstream old(path, std::ios::binary);
    if (old) {
        std::stringstream ss;
        ss << old.rdbuf();
        if (ss.str() == content)
            return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        fail("cannot write " + path);
    out << content;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: kerravo_l10n_gen <messages.json> <output directory>\n";
        return 2;
    }
    const auto entries = readCatalogue(argv[1]);
    const std::string outDir = argv[2];
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);

    std::ostringstream h;
    h << "#pragma once\n\n"
         "// Generated from src/l10n/messages.json by kerravo_l10n_gen; do not edit.\n"
         "// One getter per message key, taking the key's parameters in order.\n\n"
         "#include <QString>\n\n"
         "#include \"l10n/message_arg.h\"\n\n"
         "namespace kerravo {\n\n"
         "class AppMessageGetters {\n"
         "public:\n";
    for (const auto &e : entries)
        h << "    QString " << getterName(e.key) << "(" << paramList(e) << ") const;\n";
    h << "};\n\n} // namespace kerravo\n";

    std::ostringstream c;
    c << "// Generated from src/l10n/messages.json by kerravo_l10n_gen; do not edit.\n\n"
         "#include \"l10n/app_message_getters.h\"\n\n"
         "#include \"l10n/message_entry.h\"\n"
         "#include \"l10n/message_registry.h\"\n\n"
         "namespace kerravo {\n\n"
         "namespace {\n"
         "const MessageEntry kEntries[] = {\n";
    for (const auto &e : entries) {
        std::string params;
        for (std::size_t i = 0; i < e.params.size(); ++i)
            params += (i ? "," : "") + e.params[i];
        c << "    {" << cString(e.key) << ", " << cString(params) << ", " << cString(e.plural) << ", "
          << cString(e.defaultText) << ", {";
        for (std::size_t i = 0; i < e.texts.size(); ++i)
            c << (i ? ", " : "") << (e.texts[i] ? cString(*e.texts[i]) : std::string("nullptr"));
        c << "}},\n";
    }
    c << "};\n} // namespace\n\n"
         "std::span<const MessageEntry> messageEntries() { return kEntries; }\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto &e = entries[i];
        c << "QString AppMessageGetters::" << getterName(e.key) << "(" << paramList(e) << ") const {\n";
        if (e.params.empty()) {
            c << "    return lookupEntry(kEntries[" << i << "], {});\n";
        } else {
            c << "    const MessageArg args[] = {";
            for (std::size_t p = 0; p < e.params.size(); ++p)
                c << (p ? ", " : "") << e.params[p];
            c << "};\n    return lookupEntry(kEntries[" << i << "], args);\n";
        }
        c << "}\n\n";
    }
    c << "} // namespace kerravo\n";

    writeFile(outDir + "/app_message_getters.h", h.str());
    writeFile(outDir + "/app_message_getters.cpp", c.str());
    return 0;
}
