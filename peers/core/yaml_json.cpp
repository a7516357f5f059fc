/*
 * Turns the first document of a YAML stream into ordered JSON, keeping the order of mapping keys.
 * yamlToJson() pulls events from libyaml and feeds them to a Builder, which holds a stack of open
 * collections and hands each finished node to the one above it. Plain scalars get their type from
 * plainScalar(), while quoted and block ones stay text. The result carries either the value or an
 * error text.
 */
#include "yaml_json.h"

#include <QRegularExpression>

#include <yaml.h>

#include <map>
#include <memory>
#include <vector>

namespace kerravo::corepeer {

namespace {
using ojson = nlohmann::ordered_json;

// The order of the tests decides the type. Decimal comes before octal, so 0123 is 123, while 0o17
// is 15. A decimal too large for 64 bits also fits the real pattern and becomes a double; a hex
// number that overflows fits nothing further and stays text. So do words such as yes and addresses
// such as 127.0.0.1.
ojson plainScalar(const std::string &text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return nullptr;
    if (text == "true" || text == "True" || text == "TRUE")
        return true;
    if (text == "false" || text == "False" || text == "FALSE")
        return false;
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression octal(QStringLiteral("^0o[0-7]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    static const QRegularExpression real(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    const QString q = QString::fromStdString(text);
    bool ok = false;
    if (decimal.match(q).hasMatch()) {
        const qlonglong v = q.toLongLong(&ok, 10);
        if (ok)
            return v;
    } else if (octal.match(q).hasMatch()) {
        const qlonglong v = q.mid(2).toLongLong(&ok, 8);
        if (ok)
            return v;
    } else if (hex.match(q).hasMatch()) {
        const qlonglong v = q.mid(2).toLongLong(&ok, 16);
        if (ok)
            return v;
    }
    if (real.match(q).hasMatch()) {
        const double v = q.toDouble(&ok);
        if (ok)
            return v;
    }
    if (text == ".inf" || text == "+.inf" || text == ".Inf")
        return std::numeric_limits<double>::infinity();
    if (text == "-.inf" || text == "-.Inf")
        return -std::numeric_limits<double>::infinity();
    return text;
}

// JSON keys must be text, so a key is written back from its typed value: 80 becomes "80", but 0x10
// becomes "16" and ~ becomes "null". A collection used as a key becomes its compact JSON text.
std::string keyText(const ojson &key) {
    if (key.is_string())
        return key.get<std::string>();
    if (key.is_null())
        return "null";
    return key.dump();
}

// One collection still open. In a mapping, key waits here with haveKey set until its value is
// complete, which may take many nested events.
struct Frame {
    ojson value;
    std::string anchor;
    bool isMap = false;
    bool haveKey = false;
    ojson key;
};

class Builder {
public:
    // Adds a finished node to the open collection, or makes it the document.
    void add(ojson node, const std::string &anchor) {
        // Copied before the node is moved away. An anchor defined again replaces the earlier one
        // for the aliases that follow.
        if (!anchor.empty())
            anchors_[anchor] = node;
        if (stack_.empty()) {
            root_ = std::move(node);
            haveRoot_ = true;
            return;
        }
        Frame &top = stack_.back();
        if (!top.isMap) {
            top.value.push_back(std::move(node));
            return;
        }
        // A mapping's nodes arrive in turn as key and value: for "port: 80", the first call stores
        // "port" and the second assigns 80 to it.
        if (!top.haveKey) {
            top.key = std::move(node);
            top.haveKey = true;
            return;
        }
        // Cleared before either way out below, so that the next node is taken as a key again.
        top.haveKey = false;
        const std::string key = keyText(top.key);
        // Example: a mapping with a: 1 that merges {a: 2, b: 3} ends as a: 1, b: 3. In a list of
        // sources the earlier one wins. A scalar value does not merge and is stored under "<<" as
        // an ordinary key.
        if (key == "<<" && (node.is_object() || node.is_array())) {
            // Merge keys: keys already present win over merged ones.
            auto mergeOne = [&top](const ojson &source) {
                if (!source.is_object())
                    return;
                for (auto it = source.begin(); it != source.end(); ++it)
                    if (!top.value.contains(it.key()))
                        top.value[it.key()] = it.value();
            };
            if (node.is_object())
                mergeOne(node);
            else
                for (const auto &item : node)
                    mergeOne(item);
            return;
        }
        // Plain assignment, so a repeated key takes its last value, and a key written after a
        // merge overrides the merged one.
        top.value[key] = std::move(node);
    }
    void open(bool isMap, const std::string &anchor) {
        Frame frame;
        frame.isMap = isMap;
        frame.anchor = anchor;
        frame.value = isMap ? ojson::object() : ojson::array();
        stack_.push_back(std::move(frame));
    }
    // The frame must leave the stack before add(), which would otherwise put the collection into
    // itself. Its anchor is registered only here, so an alias to a collection from within it is
    // not found, unless an earlier node had the same anchor.
    void close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        add(std::move(frame.value), frame.anchor);
    }
    bool alias(const std::string &anchor) {
        const auto it = anchors_.find(anchor);
        if (it == anchors_.end())
            return false;
        // The alias gets a copy of the anchored value, so a later merge into one does not change
        // the other. The empty anchor keeps the copy from being registered again.
        add(it->second, {});
        return true;
    }
    // Moves the root out, so call it once, at the end. A stream without content gives null, not an
    // error.
    ojson take() { return haveRoot_ ? std::move(root_) : ojson(nullptr); }
    bool haveRoot() const { return haveRoot_; }

private:
    std::vector<Frame> stack_;
    std::map<std::string, ojson> anchors_;
    ojson root_;
    bool haveRoot_ = false;
};

// libyaml leaves the pointer null where a node has no anchor or tag; that becomes an empty string.
std::string text(const yaml_char_t *p) {
    return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
}

} // namespace

YamlResult yamlToJson(const QByteArray &document) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return {nullptr, QStringLiteral("yaml: cannot create a parser")};
    // Frees the parser on every return below. The parser reads the document's bytes in place, so
    // they have to outlive it.
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t *)> guard(&parser, yaml_parser_delete);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(document.constData()),
                                 static_cast<size_t>(document.size()));
    Builder builder;
    bool done = false;
    while (!done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            const QString problem = QString::fromUtf8(parser.problem ? parser.problem : "parse error");
            // libyaml counts lines from 0, hence the + 1. No event guard exists yet, as a failed
            // parse yields no event to free.
            return {nullptr,
                    QStringLiteral("yaml: line %1: %2").arg(parser.problem_mark.line + 1).arg(problem)};
        }
        std::unique_ptr<yaml_event_t, void (*)(yaml_event_t *)> eventGuard(&event, yaml_event_delete);
        switch (event.type) {
        case YAML_STREAM_END_EVENT:
            done = true;
            break;
        case YAML_DOCUMENT_END_EVENT:
            // Only the first document of a stream counts.
            done = true;
            break;
        case YAML_MAPPING_START_EVENT:
            builder.open(true, text(event.data.mapping_start.anchor));
            break;
        case YAML_SEQUENCE_START_EVENT:
            builder.open(false, text(event.data.sequence_start.anchor));
            break;
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
            // libyaml reports unbalanced collections as parse errors, so an end event always finds
            // an open frame.
            builder.close();
            break;
        case YAML_SCALAR_EVENT: {
            const auto &s = event.data.scalar;
            // Built with the length, so a zero byte inside the scalar does not cut it short.
            std::string value(reinterpret_cast<const char *>(s.value), s.length);
            const std::string tag = text(s.tag);
            ojson node;
            // Plain 80 becomes a number, while "80" in quotes or tagged !!str stays text. Other
            // tags have no effect.
            if (tag == "tag:yaml.org,2002:str" || s.style != YAML_PLAIN_SCALAR_STYLE)
                node = value;
            else
                node = plainScalar(value);
            builder.add(std::move(node), text(s.anchor));
            break;
        }
        case YAML_ALIAS_EVENT:
            if (!builder.alias(text(event.data.alias.anchor)))
                return {nullptr, QStringLiteral("yaml: unknown anchor %1")
                                     .arg(QString::fromStdString(text(event.data.alias.anchor)))};
            break;
        default:
            break;
        }
    }
    return {builder.take(), {}};
}

} // namespace kerravo::corepeer
