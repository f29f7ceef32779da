/*
 * Checks a machine description against the built-in JSON schema and words the violation it stops
 * at as a single line. CheckMachineRoot reads machine.json and passes its text to
 * CheckMachineDescription, which parses it, runs the validator and explains the result with
 * ReasonFor; an empty string means that the description passed. The parsed schema and its compiled
 * form are each built on first use and shared from then on. StopForDamagedMachine reports such a
 * line and ends the process.
 */
#include "plat/machine_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "plat/machine.h"
#include "win32/debug.h"

namespace plat {
namespace {

// Initialising a local static is thread-safe, so the schema is parsed once even when threads
// arrive together. A schema that does not parse ends the process, so callers need not check the
// document they get.
const rapidjson::Document& SchemaJson() {
  static const rapidjson::Document* parsed = [] {
    auto* document = new rapidjson::Document();  // kept for the life of the process
    document->Parse(MachineSchemaText());
    if (document->HasParseError())
      StopForDamagedMachine(std::string("the built-in machine schema is not JSON: ") +
                            rapidjson::GetParseError_En(document->GetParseError()));
    return document;
  }();
  return *parsed;
}

// The schema's own allocations come from one pool: the JSON library's schema keeps some of its
// allocations without a way to free them, and a pool keeps them all in hand for the process's life.
using SchemaPool = rapidjson::MemoryPoolAllocator<>;
using MachineSchema = rapidjson::GenericSchemaDocument<rapidjson::Value, SchemaPool>;
using MachineValidator = rapidjson::GenericSchemaValidator<MachineSchema>;

const MachineSchema& Schema() {
  static SchemaPool* pool = new SchemaPool();
  // Compiled from the same document that CheckMachineDescription later searches, which is what
  // lets a schema pointer from the validator be looked up in SchemaJson.
  static const MachineSchema* schema = new MachineSchema(SchemaJson(), nullptr, pool);
  return *schema;
}

// Strings come out quoted and with control characters escaped, so a value cannot break the
// one-line message.
std::string Json(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

std::string LineOf(const std::string& text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n')
      ++line;
  return "line " + std::to_string(line);
}

std::string KindName(std::string_view kind) {
  if (kind == "object")
    return "an object";
  if (kind == "array")
    return "an array";
  if (kind == "string")
    return "a text";
  if (kind == "integer")
    return "a whole number";
  if (kind == "number")
    return "a number";
  if (kind == "boolean")
    return "true or false";
  return std::string(kind);
}

// Joins the texts of a schema array ("a", "b" and "c").
std::string Listing(const rapidjson::Value& list, bool asKinds) {
  std::string joined;
  for (rapidjson::SizeType i = 0; list.IsArray() && i < list.Size(); ++i) {
    // The last entry is joined with "or" and the earlier ones with commas, so [1,2,3] reads "1, 2
    // or 3". A value that is not an array gives an empty text.
    if (i > 0)
      joined += i + 1 == list.Size() ? " or " : ", ";
    if (asKinds && list[i].IsString())
      joined += KindName(list[i].GetString());
    else
      joined += Json(list[i]);
  }
  return joined;
}

// The schema must be a JSON object, as FindMember demands; one without "properties" yields an
// empty list.
std::string MemberNames(const rapidjson::Value& schema) {
  std::string names;
  auto properties = schema.FindMember("properties");
  if (properties == schema.MemberEnd() || !properties->value.IsObject())
    return names;
  for (auto member = properties->value.MemberBegin(); member != properties->value.MemberEnd();
       ++member)
    names += std::string(names.empty() ? "" : ", ") + member->name.GetString();
  return names;
}

// Words the failed rule from the keyword and the schema node that holds it: "maximum" on a node
// with maximum 5 and the description "fan count" gives "must be at most 5: fan count". A null
// schema or a missing member reads as a JSON null, so a sentence still comes out.
std::string ReasonFor(const std::string& keyword, const rapidjson::Value* schema,
                      const std::string& section) {
  // The lambda returns references to this value, so it has to outlive every use of them.
  const rapidjson::Value empty;
  const rapidjson::Value& node = schema != nullptr ? *schema : empty;
  auto value = [&](const char* name) -> const rapidjson::Value& {
    if (!node.IsObject())
      return empty;
    auto found = node.FindMember(name);
    return found == node.MemberEnd() ? empty : found->value;
  };
  std::string reason;
  if (keyword == "type") {
    const rapidjson::Value& type = value("type");
    reason = "must be " + (type.IsString() ? KindName(type.GetString()) : Listing(type, true));
  } else if (keyword == "minimum") {
    reason = "must be at least " + Json(value("minimum"));
  } else if (keyword == "maximum") {
    reason = "must be at most " + Json(value("maximum"));
  } else if (keyword == "enum") {
    reason = "must be " + Listing(value("enum"), false);
  } else if (keyword == "minLength") {
    reason = "must not be empty";
  } else if (keyword == "pattern") {
    reason = "does not have the expected form";
  } else if (keyword == "minItems") {
    reason = "must have at least " + Json(value("minItems")) + " entries";
  } else if (keyword == "maxItems") {
    reason = "must have at most " + Json(value("maxItems")) + " entries";
  } else if (keyword == "required") {
    reason = "lacks a member that it needs (" + Listing(value("required"), false) + ")";
  } else if (keyword == "additionalProperties") {
    // A typo or a member no reader reads any more: naming the section's members shows which.
    return "is not a member that " + section + " has (its members: " + MemberNames(node) +
           "; a test's own members go in \"test\")";
  } else if (keyword == "oneOf" || keyword == "anyOf") {
    reason = "matches none of the forms it may take";
  } else {
    reason = "breaks the schema's \"" + keyword + "\" rule";
  }
  // The node's own description, where it has one, tells the reader what the member means; the
  // return for an unknown member above skips it.
  const rapidjson::Value& description = value("description");
  if (description.IsString())
    reason += std::string(": ") + description.GetString();
  return reason;
}

using SchemaPointer = rapidjson::GenericPointer<rapidjson::Value, SchemaPool>;

// An empty pointer stands for the whole document; any other reads like "member /fans/0".
std::string PointerText(const SchemaPointer& pointer) {
  rapidjson::StringBuffer buffer;
  pointer.Stringify(buffer);
  std::string text = buffer.GetString();
  return text.empty() ? "the description" : "member " + text;
}

}  // namespace

std::string CheckMachineDescription(const std::string& text, const std::string& fileName) {
  rapidjson::Document document;
  // The encoding flag makes malformed UTF-8 a parse error, so it is reported with its line instead
  // of reaching the messages below.
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
  if (document.HasParseError()) {
    std::string reason = rapidjson::GetParseError_En(document.GetParseError());
    // The library's sentence ends in a full stop, which is dropped because the text ends a longer
    // line of the layer's own.
    if (!reason.empty() && reason.back() == '.')
      reason.pop_back();
    return fileName + ": " + LineOf(text, document.GetErrorOffset()) +
           ": not valid JSON: " + reason;
  }
  MachineValidator validator(Schema());
  if (document.Accept(validator))
    return std::string();
  const std::string keyword = validator.GetInvalidSchemaKeyword();
  const SchemaPointer where = validator.GetInvalidDocumentPointer();
  // Get returns null when the pointer leads nowhere, and ReasonFor accepts that.
  const rapidjson::Value* schemaNode = validator.GetInvalidSchemaPointer().Get(SchemaJson());
  std::string problem = fileName + ": " + PointerText(where);
  const rapidjson::Value* found = where.Get(document);
  // Objects and arrays are left out as they could run to any length; a scalar is shown so that the
  // reader can find it in the file.
  if (found != nullptr && !found->IsObject() && !found->IsArray()) {
    std::string shown = Json(*found);
    // Cutting to 37 characters and adding three dots makes a long value exactly 40.
    if (shown.size() > 40)
      shown = shown.substr(0, 37) + "...";
    problem += " (" + shown + ")";
  }
  // The section is the object that holds the member the check stopped at.
  std::string section = "the description";
  // Dropping the last token gives the parent, and substr(7) removes "member ": "/fans/0/speed"
  // yields "/fans/0". More than one token is needed, since an empty parent pointer would not begin
  // with that word; a top-level member keeps "the description".
  if (where.GetTokenCount() > 1)
    section = PointerText(SchemaPointer(where.GetTokens(), where.GetTokenCount() - 1)).substr(7);
  return problem + ": " + ReasonFor(keyword, schemaNode, section);
}

std::string CheckMachineRoot(const std::string& root) {
  struct stat info;
  // The folder is tested separately from the file so that the message can tell a missing root from
  // one without machine.json.
  const bool isFolder = stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  const std::string path = root + "/machine.json";
  std::ifstream in(path, std::ios::binary);
  if (!isFolder || !in)
    return root + ": no machine root there (" +
           (isFolder ? "the folder holds no machine.json" : "no such folder") +
           "); lay one out with 'kvmachine init " + root + "'";
  std::ostringstream text;
  text << in.rdbuf();
  return CheckMachineDescription(text.str(), path);
}

// Does not return, so callers can treat what follows a call as reached with a usable machine.
void StopForDamagedMachine(const std::string& problem) {
  const std::string line = "kovo: cannot open the machine: " + problem + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // A root that does not exist has no debugger log to write to; stderr already has the line.
  std::string root;
  // OutputDebugStringA falls back to stderr when it cannot open the log, so without the access
  // test the line could appear there twice.
  if (FindMachineRoot(&root) && access(root.c_str(), F_OK) == 0)
    OutputDebugStringA(line.c_str());
  // Leaves without running static destructors or exit handlers and without flushing stdio, hence
  // the explicit fflush above.
  _exit(1);
}

}  // namespace plat
