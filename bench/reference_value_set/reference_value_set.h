// The value set as it was before its entries became flat, kept whole so that the benchmark can
// measure the codec against it in the same run. Nothing outside bench/ uses it.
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

namespace reference_codec {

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
    const uint8_t* GetPayload() const { return m_payload.get(); }
    // Payload size on the wire; a Child's is computed from its nested set.
    uint64_t GetPayloadSize() const;
    // 5 + payload size.
    uint64_t GetSize() const;
    KovoValueSet* GetChildSet() const { return m_child.get(); }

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
    ZHFValue(uint8_t type, const void* data, size_t size);
    ZHFValue() = default;
    void Init(uint8_t type, const void* data, size_t size);

    uint8_t m_type = 0;
    // Allocated with two zero bytes (and a pad byte for an odd size) beyond the payload, so a
    // string payload read as UTF-16 always ends inside the block.
    std::unique_ptr<uint8_t[]> m_payload;
    uint32_t m_size = 0;
    std::unique_ptr<KovoValueSet> m_child;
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
  size_t Count() const { return m_entries.size(); }
  bool Empty() const { return m_entries.empty(); }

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
  using Entries = std::map<std::string, std::unique_ptr<ZHFValue>>;
  // Every change that adds or removes entries forgets where the walk stood, since the cursor
  // counts positions.
  void ForgetWalk() { m_walkAt = -1; }

  Entries m_entries;
  int32_t m_cursor = 0;
  // The entry at position m_walkAt, so that each step of a walk is one step of the map.
  Entries::iterator m_walk;
  int32_t m_walkAt = -1;
};

}  // namespace reference_codec
