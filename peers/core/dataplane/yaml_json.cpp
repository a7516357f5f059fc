/*
 * Drives libyaml's event loop and feeds its events to a Builder, which keeps a stack of the
 * collections still open. A node goes through three steps: count charges it to the document's
 * totals, keyAllowed checks its place, and add puts it into the collection on top of the stack or
 * makes it the root. An opened collection reaches its parent when its end event closes it. The
 * first refusal stops the loop and gives a null value with the error text.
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

// The order of the tests decides the type. Base 10 is given explicitly, so "010" is the number 10,
// while "0o10" is 8 and "0x10" is 16. Text that matches no form, such as "1_000", stays a string.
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

// JSON keys are strings, so other scalars take their JSON spelling: the key 0x10 becomes "16" and
// TRUE becomes "true". A plain 1 and a quoted "1" therefore name the same member.
std::string keyText(const ojson &key) {
    if (key.is_string())
        return key.get<std::string>();
    if (key.is_null())
        return "null";
    return key.dump();
}

// How much a finished node holds: its nodes, its scalar bytes and its height.
struct Size {
    std::size_t nodes = 1;
    std::size_t bytes = 0;
    int height = 0;
};

// A collection whose end event has not come yet. Children of a mapping arrive as key, value, key,
// value; haveKey tells which of the two the next one is.
struct Frame {
    ojson value;
    std::string anchor;
    bool isMap = false;
    bool sunk = false; // a list whose items go to the sink
    bool haveKey = false;
    ojson key;
    // Starts with the collection itself: one node, no text, one level. For [a, [b]] the inner list
    // ends at 2 nodes and height 1, the outer one at 4 nodes, 2 bytes and height 2.
    Size size{1, 0, 1};
};

class Builder {
public:
    // Both are kept by reference or pointer, so they must outlive the builder.
    Builder(const YamlLimits &limits, const YamlListSink *sink) : limits_(limits), sink_(sink) {}

    // The first refusal, with the line it was found on; empty while all is well.
    const QString &error() const { return error_; }

    bool scalar(ojson node, std::size_t bytes, const std::string &anchor, std::size_t line) {
        if (!count(1, bytes, 0, line) || !keyAllowed(node, line))
            return false;
        add(std::move(node), anchor, Size{1, bytes, 0});
        return error_.isEmpty();
    }
    bool open(bool isMap, const std::string &anchor, std::size_t line) {
        if (!count(1, 0, 1, line) || !keyAllowed(isMap ? ojson::object() : ojson::array(), line))
            return false;
        Frame frame;
        frame.isMap = isMap;
        // A stack of exactly one open mapping means the list is a direct value of the top mapping.
        // With the sink key "k", the list in "k: [a]" is sunk, but the one in "x: {k: [a]}" is
        // not, as two mappings are open there.
        frame.sunk = !isMap && sink_ && stack_.size() == 1 && stack_[0].isMap && stack_[0].haveKey &&
                     stack_[0].key.is_string() && stack_[0].key.get_ref<const std::string &>() == sink_->key;
        frame.anchor = anchor;
        frame.value = isMap ? ojson::object() : ojson::array();
        stack_.push_back(std::move(frame));
        return true;
    }
    // Needs an open collection, which libyaml's paired start and end events provide. The frame is
    // popped first so that add sees the parent on top. Nothing is counted again here, as the parts
    // were counted when they came in.
    bool close() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        add(std::move(frame.value), frame.anchor, frame.size);
        return error_.isEmpty();
    }
    // An anchor is known once its node is finished, so "&a [*a]" is refused as unknown instead of
    // recursing. When an anchor name is used twice, the alias gets the latest node.
    bool alias(const std::string &anchor, std::size_t line) {
        const auto it = anchors_.find(anchor);
        if (it == anchors_.end()) {
            error_ = QStringLiteral("yaml: line %1: unknown anchor %2")
                         .arg(line)
                         .arg(QString::fromStdString(anchor));
            return false;
        }
        // Counted before the copy is made: an alias of an alias of ... is
        // refused while it is still cheap.
        const Size size = it->second.second;
        if (!count(size.nodes, size.bytes, size.height, line) || !keyAllowed(it->second.first, line))
            return false;
        add(it->second.first, {}, size);
        return error_.isEmpty();
    }
    // Moves the root out, so it is meant to be called once, at the end. A stream without a
    // document gives null.
    ojson take() { return haveRoot_ ? std::move(root_) : ojson(nullptr); }

private:
    bool count(std::size_t nodes, std::size_t bytes, int height, std::size_t line) {
        if (line == 0)
            line = line_;
        nodes_ += nodes;
        bytes_ += bytes;
        if (int(stack_.size()) + height > limits_.depth)
            error_ =
                QStringLiteral("yaml: line %1: nested deeper than %2 levels").arg(line).arg(limits_.depth);
        else if (nodes_ > limits_.nodes)
            error_ = QStringLiteral("yaml: line %1: the document expands to more than %2 nodes")
                         .arg(line)
                         .arg(limits_.nodes);
        else if (bytes_ > limits_.scalarBytes)
            error_ = QStringLiteral("yaml: line %1: the document expands to more than %2 bytes of text")
                         .arg(line)
                         .arg(limits_.scalarBytes);
        return error_.isEmpty();
    }
    // A mapping key that is itself a mapping or a list has no place in JSON.
    bool keyAllowed(const ojson &node, std::size_t line) {
        // Passes whatever is not in key position. Aliases come through here too, so one that
        // expands to a mapping cannot become a key either.
        if (stack_.empty() || !stack_.back().isMap || stack_.back().haveKey || node.is_primitive())
            return true;
        error_ = QStringLiteral("yaml: line %1: a mapping key must be a scalar").arg(line);
        return false;
    }
    // Adds a finished node to the open collection, or makes it the document.
    void add(ojson node, const std::string &anchor, Size size) {
        // The kept copy counts too, so nested anchors cannot multiply memory.
        if (!anchor.empty() && count(size.nodes, size.bytes, 0, 0))
            anchors_[anchor] = {node, size};
        if (stack_.empty()) {
            root_ = std::move(node);
            haveRoot_ = true;
            return;
        }
        // The child's size is rolled up even when the child goes to the sink, so an anchor on an
        // outer collection knows its full expansion.
        Frame &top = stack_.back();
        top.size.nodes += size.nodes;
        top.size.bytes += size.bytes;
        top.size.height = std::max(top.size.height, size.height + 1);
        // An anchored item was copied into anchors_ above before it is moved away here, so later
        // aliases still find it.
        if (top.sunk) {
            if (const QString refused = sink_->take(std::move(node)); !refused.isEmpty())
                error_ = refused;
            return;
        }
        if (!top.isMap) {
            top.value.push_back(std::move(node));
            return;
        }
        if (!top.haveKey) {
            top.key = std::move(node);
            top.haveKey = true;
            return;
        }
        top.haveKey = false;
        const std::string key = keyText(top.key);
        // With "a: 1" followed by "<<: {a: 2, b: 3}" the result is a 1 and b 3. In a list of
        // mappings the earlier ones win, and items that are no mapping are skipped. A scalar under
        // "<<" is stored as an ordinary member.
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
        // The last of several equal keys wins and keeps the place of the first. This also lets an
        // explicit key override one merged in before it.
        top.value[key] = std::move(node);
    }

    const YamlLimits &limits_;
    const YamlListSink *sink_;
    std::vector<Frame> stack_;
    // Holds copies of its own, because the nodes themselves are moved on into their parent, the
    // root or the sink.
    std::map<std::string, std::pair<ojson, Size>> anchors_;
    ojson root_;
    bool haveRoot_ = false;
    std::size_t nodes_ = 0;
    std::size_t bytes_ = 0;
    QString error_;

public:
    std::size_t line_ = 0; // of the event being read
};

// libyaml gives a null pointer for an absent anchor or tag; that becomes the empty string, which
// add takes as no anchor.
std::string text(const yaml_char_t *p) {
    return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
}

} // namespace

YamlResult yamlToJson(const QByteArray &document, const YamlLimits &limits, const YamlListSink *sink) {
    if (document.size() > limits.documentBytes)
        return {nullptr,
                QStringLiteral("yaml: the document is larger than %1 bytes").arg(limits.documentBytes)};
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return {nullptr, QStringLiteral("yaml: cannot create a parser")};
    std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t *)> guard(&parser, yaml_parser_delete);
    // The parser reads from the caller's bytes without copying them, so the document must stay
    // unchanged until the parser is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(document.constData()),
                                 static_cast<size_t>(document.size()));
    Builder builder(limits, sink);
    bool done = false;
    while (!done) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            const QString problem = QString::fromUtf8(parser.problem ? parser.problem : "parse error");
            return {nullptr,
                    QStringLiteral("yaml: line %1: %2").arg(parser.problem_mark.line + 1).arg(problem)};
        }
        std::unique_ptr<yaml_event_t, void (*)(yaml_event_t *)> eventGuard(&event, yaml_event_delete);
        // libyaml counts lines from 0, the messages from 1.
        const std::size_t line = event.start_mark.line + 1;
        builder.line_ = line;
        bool ok = true;
        switch (event.type) {
        case YAML_STREAM_END_EVENT:
            done = true;
            break;
        case YAML_DOCUMENT_END_EVENT:
            // Only the first document of a stream counts.
            done = true;
            break;
        case YAML_MAPPING_START_EVENT:
            ok = builder.open(true, text(event.data.mapping_start.anchor), line);
            break;
        case YAML_SEQUENCE_START_EVENT:
            ok = builder.open(false, text(event.data.sequence_start.anchor), line);
            break;
        case YAML_MAPPING_END_EVENT:
        case YAML_SEQUENCE_END_EVENT:
            ok = builder.close();
            break;
        case YAML_SCALAR_EVENT: {
            const auto &s = event.data.scalar;
            // Built with the length, since a scalar may hold zero bytes.
            std::string value(reinterpret_cast<const char *>(s.value), s.length);
            const std::string tag = text(s.tag);
            ojson node;
            // Quoted and block scalars are text whatever they look like: 80 becomes a number, "80"
            // a string. An explicit !!str does the same for a plain one.
            if (tag == "tag:yaml.org,2002:str" || s.style != YAML_PLAIN_SCALAR_STYLE)
                node = value;
            else
                node = plainScalar(value);
            ok = builder.scalar(std::move(node), s.length, text(s.anchor), line);
            break;
        }
        case YAML_ALIAS_EVENT:
            ok = builder.alias(text(event.data.alias.anchor), line);
            break;
        default:
            break;
        }
        // What was built so far is dropped, but items already handed to the sink are not taken
        // back.
        if (!ok)
            return {nullptr, builder.error()};
    }
    return {builder.take(), {}};
}

} // namespace kerravo::corepeer
