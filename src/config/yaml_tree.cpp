// Reading and writing the configuration file's YAML.
//
// Reading goes through the parser's event stream, so that nothing the file
// holds can make the tree unbounded: an alias becomes a copy of its anchor
// only while the whole tree stays within kMaxYamlNodes nodes, kMaxYamlBytes
// bytes of text and kMaxYamlDepth levels (checked before the copy is made),
// and an alias met inside its own anchor (a cycle) is refused. Every mapping key is lower-cased as it is inserted; keys
// that then collide are merged, the later value winning.
//
// Writing is our own, in block style: a mapping is "key: value" lines, a
// sequence "- value" lines, nested collections two spaces deeper, empty ones
// as {} and []. A scalar read plain is written plain again when that is
// possible, so numbers, booleans and nulls stay what they were. A text scalar
// is written plain only when it is made of letters, digits, blanks inside and
// "_-./@:+", starts with a letter, "_" or "/", and is not one of the words
// that YAML 1.1 reads as a boolean or null; anything else is double-quoted
// with every character that could be cut, folded or changed by a reader
// escaped (control characters, DEL, C1, U+2028/9, U+FEFF, U+FFFE/F; C1 as
// "\x85" rather than "\N", which some readers turn into a lone byte). Bytes
// that are not UTF-8 are written as U+FFFD, the only form YAML can hold.
#include "config/yaml_tree.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "util/utf8.hpp"

namespace kesu::config {

namespace {

size_t keyComparisons = 0;

// --- reading ---------------------------------------------------------------

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TreeBuilder final : public YAML::EventHandler {
 public:
  std::optional<YamlNode> result;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { add(YamlNode{}, anchor, Shape{}); }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // The parser rejects unknown names, so a missing anchor is still open.
    if (it == anchors_.end()) throw Refused("an alias refers to a node that contains it");
    // Counted before the copy is made: a copy over the budget is never built.
    const Shape shape = it->second.shape;
    count(shape);
    add(YamlNode(it->second.node), 0, shape, false);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    YamlNode node = YamlNode::Text(value, tag == "?");
    if (tag != "?" && tag != "!") node.tag = tag;
    const Shape shape{1, 1, value.size() + node.tag.size()};
    add(std::move(node), anchor, shape);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Sequence, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(YamlNode::Kind::Mapping, tag, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  // What a node holds: its levels, its nodes and the bytes of its texts
  // (scalars, keys and tags), aliases expanded.
  struct Shape {
    size_t height = 1;
    size_t size = 1;
    size_t bytes = 0;
  };
  struct Frame {
    YamlNode node;
    YAML::anchor_t anchor = 0;
    std::optional<YamlNode> key;  // a mapping's key waiting for its value
    Shape shape;
  };
  struct Anchored {
    YamlNode node;
    Shape shape;
  };

  void count(const Shape& shape) {
    made_ += shape.size;
    bytes_ += shape.bytes;
    if (made_ > kMaxYamlNodes) throw Refused("too large (more than " + std::to_string(kMaxYamlNodes) + " nodes)");
    if (bytes_ > kMaxYamlBytes) {
      throw Refused("too large (aliases expand to more than " + std::to_string(kMaxYamlBytes) + " bytes)");
    }
  }

  void open(YamlNode::Kind kind, const std::string& tag, YAML::anchor_t anchor) {
    if (frames_.size() + 1 > kMaxYamlDepth) {
      throw Refused("nested more than " + std::to_string(kMaxYamlDepth) + " levels deep");
    }
    Frame frame;
    frame.node.kind = kind;
    if (tag != "?" && tag != "!") frame.node.tag = tag;
    frame.shape.bytes = frame.node.tag.size();
    count(Shape{1, 1, frame.shape.bytes});
    frame.anchor = anchor;
    frames_.push_back(std::move(frame));
  }

  void close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.key) throw Refused("a mapping key without a value");
    // The collection itself and its members were counted as they came.
    add(std::move(frame.node), frame.anchor, frame.shape, false);
  }

  // Places a finished node into the collection being read, or makes it the
  // document.
  void add(YamlNode node, YAML::anchor_t anchor, const Shape& shape, bool counted = true) {
    if (frames_.size() + shape.height > kMaxYamlDepth) {
      throw Refused("nested more than " + std::to_string(kMaxYamlDepth) + " levels deep");
    }
    if (counted) count(shape);
    if (anchor != 0) anchors_[anchor] = Anchored{node, shape};
    if (frames_.empty()) {
      result = std::move(node);
      return;
    }
    Frame& parent = frames_.back();
    parent.shape.height = std::max(parent.shape.height, shape.height + 1);
    parent.shape.size += shape.size;
    parent.shape.bytes += shape.bytes;
    if (parent.node.kind == YamlNode::Kind::Sequence) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.key) {
      if (node.kind != YamlNode::Kind::Scalar) throw Refused("a mapping key that is not a scalar");
      parent.key = std::move(node);
    } else {
      bool keyPlain = parent.key->plain;
      std::string key = LowerKey(std::move(parent.key->text));
      parent.key.reset();
      parent.node.Put(key, std::move(node), keyPlain);
    }
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Anchored> anchors_;
  size_t made_ = 0;
  size_t bytes_ = 0;
};

// --- writing ---------------------------------------------------------------

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool hasSpecialSpacing(std::string_view text) {
  return text.front() == ' ' || text.back() == ' ' || text.back() == ':' || text.find(": ") != std::string_view::npos ||
         text.find(" #") != std::string_view::npos;
}

// A scalar that was plain in the file: written plain again unless a reader
// would see something else once it sits in block context on one line.
bool canStayPlain(std::string_view text) {
  if (text.empty() || hasSpecialSpacing(text)) return false;
  if (text.starts_with("---") || text.starts_with("...")) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  const char first = text.front();
  if (std::string_view(",[]{}#&*!|>'\"%@`\\").find(first) != std::string_view::npos) return false;
  if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || text[1] == ' ')) return false;
  return true;
}

// A text scalar may be written plain only when no reader can take it for
// anything but that text.
bool textCanBePlain(std::string_view text) {
  if (text.empty() || hasSpecialSpacing(text)) return false;
  const unsigned char first = static_cast<unsigned char>(text.front());
  if (!isLetter(first) && first != '_' && first != '/') return false;
  for (unsigned char c : text) {
    if (!isLetter(c) && !isDigit(c) &&
        std::string_view("_-./@:+ ").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  static constexpr std::string_view kWords[] = {"y", "n", "yes", "no", "true", "false", "on", "off", "null"};
  const std::string folded = LowerKey(std::string(text));
  return std::find(std::begin(kWords), std::end(kWords), folded) == std::end(kWords);
}

// Decodes one UTF-8 character at `i`; an invalid sequence is one byte of U+FFFD.
char32_t decode(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  size_t length = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += length;
  return cp;
}

std::string doubleQuoted(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = decode(text, i);
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += "\\x";
      out += kHex[cp >> 4];
      out += kHex[cp & 0x0F];
    } else if (cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0x0F];
    } else {
      util::AppendUtf8(out, cp);
    }
  }
  out += '"';
  return out;
}

std::string scalarText(std::string_view text, bool plain) {
  if (plain ? canStayPlain(text) : textCanBePlain(text)) return std::string(text);
  return doubleQuoted(text);
}

// An explicit tag, written verbatim when it is made of URI characters.
std::string tagPrefix(const std::string& tag) {
  if (tag.empty()) return "";
  for (unsigned char c : tag) {
    if (!isLetter(c) && !isDigit(c) &&
        std::string_view("-_.~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) == std::string_view::npos) {
      return "";
    }
  }
  return "!<" + tag + "> ";
}

class Writer {
 public:
  std::string out;

  void mapping(const YamlNode& node, size_t indent) {
    for (const auto& entry : node.entries) {
      const std::string key = scalarText(entry.key, entry.keyPlain);
      out.append(indent, ' ');
      // A key longer than a reader allows for an implicit key is written explicit.
      if (key.size() > 1000) {
        out += "? " + key + "\n";
        out.append(indent, ' ');
      } else {
        out += key;
      }
      out += ':';
      value(entry.value, indent + 2);
    }
  }

  void sequence(const YamlNode& node, size_t indent) {
    for (const auto& item : node.items) {
      out.append(indent, ' ');
      out += '-';
      value(item, indent + 2);
    }
  }

 private:
  // The rest of a line after "key:" or "-", and the nested lines.
  void value(const YamlNode& node, size_t indent) {
    const std::string tag = tagPrefix(node.tag);
    switch (node.kind) {
      case YamlNode::Kind::Null:
        out += " " + tag + "~\n";
        return;
      case YamlNode::Kind::Scalar:
        out += " " + tag + scalarText(node.text, node.plain) + "\n";
        return;
      case YamlNode::Kind::Sequence:
        if (node.items.empty()) {
          out += " " + tag + "[]\n";
          return;
        }
        out += tag.empty() ? "\n" : " " + tag.substr(0, tag.size() - 1) + "\n";
        sequence(node, indent);
        return;
      case YamlNode::Kind::Mapping:
        if (node.entries.empty()) {
          out += " " + tag + "{}\n";
          return;
        }
        out += tag.empty() ? "\n" : " " + tag.substr(0, tag.size() - 1) + "\n";
        mapping(node, indent);
        return;
    }
  }
};

}  // namespace

YamlNode YamlNode::Text(std::string value, bool plain) {
  YamlNode node;
  node.kind = Kind::Scalar;
  node.text = std::move(value);
  node.plain = plain;
  return node;
}

YamlNode YamlNode::Map() {
  YamlNode node;
  node.kind = Kind::Mapping;
  return node;
}

const YamlNode* YamlNode::Find(const std::string& key) const {
  if (kind != Kind::Mapping) return nullptr;
  // The index leads to the one entry that can match: one comparison a lookup.
  ++keyComparisons;
  auto it = index.find(key);
  if (it == index.end()) return nullptr;
  const YamlEntry& entry = entries[it->second];
  return entry.key == key ? &entry.value : nullptr;
}

YamlNode* YamlNode::Find(const std::string& key) {
  return const_cast<YamlNode*>(static_cast<const YamlNode*>(this)->Find(key));
}

void YamlNode::Put(const std::string& key, YamlNode value, bool keyPlain) {
  if (kind != Kind::Mapping) *this = Map();
  YamlNode* existing = Find(key);
  if (existing == nullptr) {
    index.emplace(key, entries.size());
    entries.push_back(YamlEntry{key, keyPlain, std::move(value)});
    return;
  }
  if (existing->kind == Kind::Mapping && value.kind == Kind::Mapping) {
    for (auto& entry : value.entries) existing->Put(entry.key, std::move(entry.value), entry.keyPlain);
    return;
  }
  *existing = std::move(value);
  entries[index.at(key)].keyPlain = keyPlain;
}

std::expected<YamlNode, std::string> ParseYaml(const std::string& text) {
  if (text.size() > kMaxYamlBytes)
    return std::unexpected("too large (more than " + std::to_string(kMaxYamlBytes) + " bytes)");
  std::istringstream in(text);
  TreeBuilder builder;
  try {
    YAML::Parser parser(in);
    parser.HandleNextDocument(builder);
  } catch (const Refused& refused) {
    return std::unexpected(std::string(refused.what()));
  } catch (const YAML::Exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!builder.result) return YamlNode{};
  return std::move(*builder.result);
}

std::string EmitYaml(const YamlNode& root) {
  if (root.kind != YamlNode::Kind::Mapping || root.entries.empty()) return "{}\n";
  Writer writer;
  writer.mapping(root, 0);
  return std::move(writer.out);
}

size_t YamlNodeCount(const YamlNode& node) {
  size_t count = 1;
  for (const auto& item : node.items) count += YamlNodeCount(item);
  // A key is a node of its own.
  for (const auto& entry : node.entries) count += 1 + YamlNodeCount(entry.value);
  return count;
}

size_t YamlKeyComparisons() { return keyComparisons; }

std::string LowerKey(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace kesu::config
