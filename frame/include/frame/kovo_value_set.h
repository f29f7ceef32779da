// The typed key/value set that every request, response and notification between a plug-in and
// the host carries, and its binary form. Keys are narrow byte strings of at most 255 bytes kept in
// bytewise order; a value may be a nested set, so a message is a tree.
//
// Binary form: per entry, in key order, a key length byte, the key bytes, a type byte, a u32
// little-endian payload size and the payload (UTF-16LE for strings, the nested entries for a
// child). No count and no terminator; an empty set is zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "frame/zhf_types.h"

class KovoValueSet {
 public:
  // The wire has one length byte per key.
  static constexpr size_t kMaxKeyLength = 255;
  // Real messages nest a handful of levels; anything deeper is refused by the reader so that a
  // hostile buffer cannot exhaust the stack.
  static constexpr int kMaxDepth = 64;

  class ZHFValue {
   public:
    // Marks the string constructor whose wire size counts the terminating NUL.
    struct CountedNul {};
    // Marks the constructor that takes a type code and payload bytes as they are; it exists so
    // that the writer's refusal of unknown codes can be shown, and nothing else builds values so.
    struct RawPayload {};

    explicit ZHFValue(int value);
    explicit ZHFValue(unsigned value);
    explicit ZHFValue(int64_t value);
    explicit ZHFValue(uint64_t value);
    explicit ZHFValue(double value);
    explicit ZHFValue(bool value);
    explicit ZHFValue(const wchar_t* text);
    explicit ZHFValue(std::wstring text);
    ZHFValue(const wchar_t* text, CountedNul);
    ZHFValue(RawPayload, uint8_t type, const void* data, size_t size);
    virtual ~ZHFValue();

    ZHFValue(const ZHFValue&) = delete;
    ZHFValue& operator=(const ZHFValue&) = delete;

    static std::unique_ptr<ZHFValue> MakeArray(const void* data, size_t size);
    static std::unique_ptr<ZHFValue> MakeChild();

    ZHFValueType GetType() const { return static_cast<ZHFValueType>(m_type); }
    uint8_t GetTypeCode() const { return m_type; }
    // The payload bytes as they go on the wire (null for a Child, whose payload is its set).
    const uint8_t* GetPayload() const { return m_payload; }
    // Payload size on the wire; a Child's is computed from its nested set.
    uint64_t GetPayloadSize() const;
    // 5 + payload size.
    uint64_t GetSize() const;
    KovoValueSet* GetChildSet() const { return m_child; }

    // A String value's text up to its first NUL; empty for every other type.
    std::wstring GetWString() const;
    // Typed reads: true only when the type matches and the payload has exactly the type's
    // width, so a short or odd-sized scalar is never read past its payload.
    bool ReadBool(bool* out) const;
    bool ReadInt(int32_t* out) const;
    bool ReadUInt(uint32_t* out) const;
    bool ReadInt64(int64_t* out) const;
    bool ReadUInt64(uint64_t* out) const;
    bool ReadDouble(double* out) const;

    // Writes type, size and payload at `out`; false (nothing promised about `out`) when the
    // capacity is short or the value cannot go on the wire.
    bool Serialize(uint8_t* out, size_t capacity, size_t* written) const;
    // Reads one value from `data`; `consumed` receives the bytes it took. Null on a bad value.
    static std::unique_ptr<ZHFValue> Deserialize(const uint8_t* data, size_t length,
                                                 size_t* consumed, int depth = 0);
    std::wstring ToString(int indent) const;

   private:
    friend class KovoValueSet;
    // What the value owns besides itself.
    enum Flags : uint8_t {
      kPayloadOnHeap = 1,  // m_payload is a block of its own
      kChildBorrowed = 2,  // m_child lives in the decode block of the set holding the value
    };
    struct Borrowed {};

    ZHFValue(uint8_t type, const void* data, size_t size);
    ZHFValue() = default;
    // A decoded value, whose payload (followed by its zero bytes) or nested set lies in the
    // decode block of the set that holds it.
    ZHFValue(Borrowed, uint8_t type, uint8_t* payload, uint32_t size)
        : m_type(type), m_size(size), m_payload(payload) {}
    ZHFValue(Borrowed, KovoValueSet* child) : m_type(32), m_flags(kChildBorrowed), m_child(child) {}
    void Init(uint8_t type, const void* data, size_t size);

    uint8_t m_type = 0;
    uint8_t m_flags = 0;
    uint32_t m_size = 0;
    // Two zero bytes (and a pad byte for an odd size) follow the payload wherever it lies, so a
    // string payload read as UTF-16 always ends inside it. Small payloads sit in m_inline.
    uint8_t* m_payload = nullptr;
    KovoValueSet* m_child = nullptr;
    alignas(8) uint8_t m_inline[16];
  };

  KovoValueSet();
  ~KovoValueSet();
  // A deep copy: the copy shares nothing with its source, down to every nested set.
  KovoValueSet(const KovoValueSet& other);
  KovoValueSet& operator=(const KovoValueSet& other);
  KovoValueSet(KovoValueSet&& other) noexcept;
  KovoValueSet& operator=(KovoValueSet&& other) noexcept;

  // Takes ownership of a heap value and stores it under the key, releasing any value there.
  // A key longer than 255 bytes is refused: the value is released and false returned.
  bool SetValue(const std::string& key, ZHFValue* value);
  bool SetValue(const std::string& key, std::unique_ptr<ZHFValue> value);
  bool SetBool(const std::string& key, bool value);
  bool SetInt(const std::string& key, int32_t value);
  bool SetUInt(const std::string& key, uint32_t value);
  bool SetInt64(const std::string& key, int64_t value);
  bool SetUInt64(const std::string& key, uint64_t value);
  bool SetDouble(const std::string& key, double value);
  // The wire size of this one counts the NUL.
  bool SetString(const std::string& key, const wchar_t* text);
  // The wire size of this one does not count the NUL.
  bool SetWString(const std::string& key, const std::wstring& text);
  // A negative size is refused.
  bool SetArray(const std::string& key, const void* data, int32_t size);
  // Replaces any value under the key with a new empty nested set and returns it (owned by the
  // value); null only for a key longer than 255 bytes.
  KovoValueSet* CreateChild(const std::string& key);

  ZHFValue* GetValue(const std::string& key) const;
  bool Contains(const std::string& key) const;
  bool ContainsKey(const std::string& key) const { return Contains(key); }
  // Empty when missing or of another type.
  std::wstring GetWString(const std::string& key) const;
  // Null (size untouched) when missing or of another type.
  const uint8_t* GetArray(const std::string& key, uint32_t* size) const;
  KovoValueSet* GetChild(const std::string& key) const;
  // Convenience reads for handlers: a missing key, another type or a payload of the wrong width
  // reads as 0 or false.
  bool GetBool(const std::string& key) const;
  int32_t GetInt(const std::string& key) const;
  uint32_t GetUInt(const std::string& key) const;
  int64_t GetInt64(const std::string& key) const;
  uint64_t GetUInt64(const std::string& key) const;
  double GetDouble(const std::string& key) const;

  bool RemoveKey(const std::string& key);
  // Destroys every value; the read cursor keeps its position.
  void Clear();
  size_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }

  // Walks the entries in key order from the read cursor (see ResetCursor).
  bool NextEntry(std::string* key, ZHFValue** value);
  void ResetCursor() { m_cursor = 0; }

  // Deep copy of every entry of `other` into this set, replacing values under equal keys; keys
  // that `other` lacks stay.
  void CopyFrom(const KovoValueSet& other);

  // Encoded size of the entries (saturated at UINT32_MAX; such a set cannot be encoded).
  uint32_t GetSize() const;
  // Writes the needed size through `size` (in: the capacity), then encodes; false without
  // writing when the capacity is short, false when a value cannot go on the wire.
  bool Serialize(uint8_t* buffer, uint32_t* size) const;
  // Replaces the contents with the decoded buffer. A bad buffer leaves the set empty and gives
  // false; a length below 1 gives an empty set and true.
  bool Deserialize(const uint8_t* buffer, int32_t length);
  // The binary form in an array of exactly its size; empty when it cannot be encoded.
  std::shared_ptr<uint8_t[]> SerializeToBuffer(uint32_t* size) const;
  std::wstring ToString() const;

  // The storage layer, which the set and the Child value share.
  uint64_t EntriesSize() const;
  void ClearEntries();
  void CopyEntries(const KovoValueSet& other);
  bool SerializeEntries(uint8_t* out, size_t capacity) const;
  bool DeserializeEntries(const uint8_t* data, size_t length, int depth);
  std::wstring EntriesToString(int depth) const;

 private:
  // One entry: the key as it goes on the wire (length byte, then the bytes) and its value.
  struct Entry {
    const uint8_t* key;
    ZHFValue* value;
  };
  // The one block that a decode allocates for a whole tree: its values, nested sets, entries,
  // keys and payloads. Whatever of a set lies in its m_arena belongs to the block, everything
  // else to the set.
  struct DecodeArena;
  struct Storage {
    Entry* entries = nullptr;
    uint32_t count = 0;
    // 0 while the entries are a span of the decode block, as decoded: then their keys and values
    // are the block's too.
    uint32_t capacity = 0;
    DecodeArena* arena = nullptr;
    bool holdsArena = false;
  };
  struct DecodeCursor;

  size_t Find(const std::string& key, bool* found) const;
  // Moves the entries to an array of the set's own (of at least `capacity` entries).
  void OwnEntries(uint32_t capacity);
  void InsertAt(size_t at, const uint8_t* key, ZHFValue* value);
  void ReleaseValue(ZHFValue* value);
  Storage TakeStorage();
  void Install(Storage storage);
  static void ReleaseStorage(const Storage& storage);
  static void ReleaseArena(DecodeArena* arena);
  static bool Survey(const uint8_t* data, size_t length, int depth, uint64_t* entries,
                     uint64_t* sets, uint64_t* bytes);
  static uint32_t Fill(const uint8_t* data, size_t length, DecodeCursor* cursor, Entry** entries);
  // Bytes written, or SIZE_MAX when a value cannot go on the wire or the capacity is short.
  size_t WriteEntries(uint8_t* out, size_t capacity) const;

  Entry* m_entries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  DecodeArena* m_arena = nullptr;
  // Whether the set keeps m_arena alive; not while the set lies in that block itself, which then
  // outlives it anyway.
  bool m_holdsArena = false;
  int32_t m_cursor = 0;
};

using ZHFValue = KovoValueSet::ZHFValue;
