// BSTR and VARIANT: the automation values that cross every late-bound call.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <type_traits>

#include "variant_text.h"
#include "win32/com.h"

namespace {

// A BSTR is its text with the byte length in the four bytes before it and a terminator after it.
uint32_t* LengthPrefix(BSTR text) {
  // The text must not be null: stepping back from null gives no block, so callers test for it
  // first.
  return reinterpret_cast<uint32_t*>(text) - 1;
}

}  // namespace

// The returned pointer lies four bytes into the malloc block, so it must be given back through
// SysFreeString and not to free directly. A length of 3 allocates 4 + 4 * sizeof(OLECHAR) bytes
// and stores 3 * sizeof(OLECHAR) in the prefix, which leaves the terminator uncounted.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The bound keeps the byte count within the 32-bit prefix, and the 16 bytes held back leave room
  // for the prefix and the terminator, so length + 1 cannot wrap either.
  if (length > (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR))
    return nullptr;
  auto* block =
      static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (block == nullptr)
    return nullptr;
  *block = static_cast<uint32_t>(length * sizeof(OLECHAR));
  BSTR result = reinterpret_cast<BSTR>(block + 1);
  // A null text asks for a zeroed buffer of the given length, which the caller can fill in
  // afterwards.
  if (text != nullptr)
    std::wmemcpy(result, text, length);
  else
    std::wmemset(result, 0, length);
  result[length] = 0;
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr)
    return nullptr;
  // The length ends at the first NUL; text with embedded NULs has to go through SysAllocStringLen.
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text != nullptr)
    std::free(LengthPrefix(text));
}

UINT SysStringByteLen(BSTR text) {
  // A null BSTR counts as an empty one, so callers can ask for the length without a test of their
  // own.
  return text == nullptr ? 0 : *LengthPrefix(text);
}
UINT SysStringLen(BSTR text) {
  return SysStringByteLen(text) / sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* variant) {
  if (variant == nullptr)
    return;
  std::memset(variant, 0, sizeof(*variant));
  variant->vt = VT_EMPTY;
}

// Releases what the variant owns, judged by vt alone, and leaves it VT_EMPTY. The variant must
// have been initialised, since a stray vt would make this free a stray pointer. Clearing twice is
// harmless because the second call finds VT_EMPTY.
HRESULT VariantClear(VARIANTARG* variant) {
  if (variant == nullptr)
    return E_INVALIDARG;
  if (variant->vt & VT_BYREF) {
    // the referenced storage belongs to the caller
  } else if (variant->vt & VT_ARRAY) {
    if (variant->parray != nullptr) {
      HRESULT hr = SafeArrayDestroy(variant->parray);
      // When the array cannot be destroyed, the variant keeps its type and pointer, so the caller
      // still holds the array.
      if (FAILED(hr))
        return hr;
    }
  } else {
    switch (variant->vt) {
      case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (variant->punkVal != nullptr)
          variant->punkVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(variant);
  return S_OK;
}

namespace {

// Makes a deep copy, element by element, because the copy and the source are cleared
// independently: strings are duplicated, interface pointers gain a reference, and nested variants
// go through VariantCopy, which may come back here for arrays within arrays. A null result means
// that there is no copy.
SAFEARRAY* CopyArray(SAFEARRAY* source) {
  VARTYPE vt;
  if (source == nullptr || FAILED(SafeArrayGetVartype(source, &vt)))
    return nullptr;
  SAFEARRAY* copy = SafeArrayCreate(vt, source->cDims, source->rgsabound);
  if (copy == nullptr)
    return nullptr;
  // The element count is the product of all dimensions, so 2 by 3 gives 6, and a dimension without
  // elements gives 0 and skips the loop.
  ULONG count = 1;
  for (USHORT d = 0; d < source->cDims; ++d)
    count *= source->rgsabound[d].cElements;
  auto* from = static_cast<unsigned char*>(source->pvData);
  auto* to = static_cast<unsigned char*>(copy->pvData);
  for (ULONG i = 0; i < count; ++i) {
    void* a = from + i * source->cbElements;
    void* b = to + i * copy->cbElements;
    if (vt == VT_BSTR) {
      BSTR text = *static_cast<BSTR*>(a);
      *static_cast<BSTR*>(b) = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    } else if (vt == VT_VARIANT) {
      // VariantCopy clears its destination first, so this depends on the new array's elements
      // starting out as valid empty variants.
      VariantCopy(static_cast<VARIANT*>(b), static_cast<VARIANT*>(a));
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      IUnknown* object = *static_cast<IUnknown**>(a);
      if (object)
        object->AddRef();
      *static_cast<IUnknown**>(b) = object;
    } else {
      std::memcpy(b, a, source->cbElements);
    }
  }
  return copy;
}

}  // namespace

// Builds the whole copy in a local before it touches the destination, so running out of memory
// leaves the destination as it was. With VT_BYREF just the pointer is copied, and the storage
// behind it still belongs to someone else.
HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (destination == nullptr || source == nullptr)
    return E_INVALIDARG;
  // Copying a variant onto itself must stop here; further on, it would be cleared and replaced for
  // nothing.
  if (destination == source)
    return S_OK;
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      copy.parray = source->parray ? CopyArray(source->parray) : nullptr;
      if (source->parray && !copy.parray)
        return E_OUTOFMEMORY;
    } else if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (copy.bstrVal == nullptr)
        return E_OUTOFMEMORY;
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  // The old value goes after the copy is complete, which also covers a source that lives inside
  // the destination, such as an element of its array.
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr))
    return hr;
  *destination = copy;
  return S_OK;
}

namespace {

// One scalar as automation's conversions see it: an integer, a real or a text.
struct Scalar {
  // kBits: hex or octal digits, whose pattern fills an integer type of its width.
  enum Kind { kInteger, kUnsigned, kBits, kReal, kText } kind = kInteger;
  // The kind says which field counts: integer for kInteger, unsignedInteger for both kUnsigned and
  // kBits, real for kReal and text for kText.
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  double real = 0;
  std::wstring text;
};

// Follows one level of VT_BYREF and returns a variant to read from: the argument itself, the
// variant it points to, or storage filled with the value. Null means a null reference or a type
// that cannot be read this way. A reference to an array is returned unchanged.
const VARIANT* Dereference(const VARIANT* v, VARIANT* storage) {
  if (!(v->vt & VT_BYREF) || (v->vt & VT_ARRAY))
    return v;
  VariantInit(storage);
  storage->vt = static_cast<VARTYPE>(v->vt & ~VT_BYREF);
  if (v->byref == nullptr)
    return nullptr;
  switch (storage->vt) {
    case VT_VARIANT:
      return v->pvarVal;
    case VT_I1:
    case VT_UI1:
      storage->bVal = *v->pbVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      storage->iVal = *v->piVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      // Types of equal width share a case since this moves bits and not numbers: a float copied
      // through lVal is read back intact as fltVal.
      storage->lVal = *v->plVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      storage->llVal = *v->pllVal;
      break;
    case VT_BSTR:
      // The string is borrowed, not copied, so storage must not be passed to VariantClear, which
      // would free the caller's text.
      storage->bstrVal = *v->pbstrVal;
      break;
    default:
      return nullptr;
  }
  return storage;
}

// Expects a freshly built Scalar: the small integer cases set just the value and rely on the
// default kind, kInteger, and VT_EMPTY relies on the default value 0. Types without a case,
// VT_NULL among them, return false.
bool ReadScalar(const VARIANT* v, Scalar* s) {
  switch (v->vt) {
    case VT_EMPTY:
      s->kind = Scalar::kInteger;
      return true;
    case VT_I1:
      s->integer = v->cVal;
      return true;
    case VT_UI1:
      s->integer = v->bVal;
      return true;
    case VT_I2:
      s->integer = v->iVal;
      return true;
    case VT_UI2:
      s->integer = v->uiVal;
      return true;
    case VT_BOOL:
      // Any non-zero boolVal is brought to -1, so a truth value stored as 1 converts to the same
      // number as VARIANT_TRUE.
      s->integer = v->boolVal ? -1 : 0;
      return true;
    case VT_I4:
    case VT_INT:
      s->integer = v->lVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      // Every 32-bit unsigned value fits in int64_t, so VT_UI8 alone needs the unsigned kind.
      s->integer = v->ulVal;
      return true;
    case VT_I8:
      s->integer = v->llVal;
      return true;
    case VT_UI8:
      s->kind = Scalar::kUnsigned;
      s->unsignedInteger = v->ullVal;
      return true;
    case VT_R4:
      s->kind = Scalar::kReal;
      s->real = v->fltVal;
      return true;
    case VT_R8:
      s->kind = Scalar::kReal;
      s->real = v->dblVal;
      return true;
    case VT_BSTR:
      s->kind = Scalar::kText;
      s->text = v->bstrVal ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : L"";
      return true;
    default:
      return false;
  }
}

// Text to a number: whole decimal numbers stay exact, hex and octal keep their bits, anything
// else numeric is a real. The truth words are only taken as a truth value.
HRESULT ParseText(Scalar* s, VARTYPE to) {
  bool truth = false;
  // For other targets the truth words fall through to ReadNumber, so "True" to VT_I4 ends as a
  // type mismatch.
  if (to == VT_BOOL && plat::variant::ReadTruth(s->text, &truth)) {
    s->kind = Scalar::kInteger;
    s->integer = truth ? -1 : 0;
    return S_OK;
  }
  plat::variant::TextNumber number;
  switch (plat::variant::ReadNumber(s->text, &number)) {
    case plat::variant::TextRead::kNotANumber:
      return DISP_E_TYPEMISMATCH;
    case plat::variant::TextRead::kTooLarge:
      return DISP_E_OVERFLOW;
    case plat::variant::TextRead::kNumber:
      break;
  }
  if (number.kind == plat::variant::TextNumber::kBits) {
    s->kind = Scalar::kBits;
    s->unsignedInteger = number.magnitude;
  } else if (number.kind == plat::variant::TextNumber::kReal) {
    s->kind = Scalar::kReal;
    s->real = number.real;
  } else if (!number.negative) {
    // Non-negative whole numbers stay unsigned so that those above INT64_MAX, up to
    // 18446744073709551615, reach VT_UI8 without loss.
    s->kind = Scalar::kUnsigned;
    s->unsignedInteger = number.magnitude;
  } else if (number.magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
    s->kind = Scalar::kInteger;
    // Subtracting in unsigned arithmetic wraps instead of overflowing: a magnitude of
    // 9223372036854775808 becomes INT64_MIN, which could not be had by negating an int64_t.
    s->integer = static_cast<int64_t>(0 - number.magnitude);
  } else {
    s->kind = Scalar::kReal;  // below every integer type, yet a number
    s->real = -static_cast<double>(number.magnitude);
  }
  return S_OK;
}

// Automation rounds reals to the nearest integer, halves to even.
bool ToInteger(const Scalar& s, long double minimum, long double maximum, long double* out) {
  long double value;
  if (s.kind == Scalar::kReal) {
    // NaN compares false against both bounds and would pass the range check below.
    if (std::isnan(s.real))
      return false;
    // Rounding comes before the range check and follows the current rounding mode, by default
    // halves to even: 2.5 gives 2 and 3.5 gives 4. For VT_UI1, 255.4 therefore fits as 255 while
    // 255.5 becomes 256 and is refused.
    value = std::nearbyint(static_cast<long double>(s.real));
  } else if (s.kind == Scalar::kUnsigned || s.kind == Scalar::kBits) {
    value = static_cast<long double>(s.unsignedInteger);
  } else {
    value = static_cast<long double>(s.integer);
  }
  if (value < minimum || value > maximum)
    return false;
  *out = value;
  return true;
}

// Bit patterns are measured against the unsigned type of the same width and then reinterpreted:
// "&HFFFFFFFF" becomes -1 as VT_I4 but 4294967295 as VT_I8, and "&H100000000" overflows VT_I4.
// Everything else is checked by value against the limits of T.
template <typename T>
bool ToIntegerOf(const Scalar& s, T* out) {
  if (s.kind == Scalar::kBits) {
    using Unsigned = std::make_unsigned_t<T>;
    if (s.unsignedInteger > std::numeric_limits<Unsigned>::max())
      return false;
    *out = static_cast<T>(static_cast<Unsigned>(s.unsignedInteger));
    return true;
  }
  long double value;
  if (!ToInteger(s, static_cast<long double>(std::numeric_limits<T>::min()),
                 static_cast<long double>(std::numeric_limits<T>::max()), &value))
    return false;
  // Where possible the result comes from the stored integer and not from the long double, whose
  // precision differs between platforms and may not hold 64 bits exactly.
  if (s.kind == Scalar::kUnsigned && std::is_unsigned_v<T>)
    *out = static_cast<T>(s.unsignedInteger);
  else if (s.kind == Scalar::kInteger)
    *out = static_cast<T>(s.integer);
  else
    *out = static_cast<T>(value);
  return true;
}

// A bit pattern has no sign here, so "&HFFFFFFFF" reads as 4294967295. Text must have been through
// ParseText before this is called.
double ToReal(const Scalar& s) {
  if (s.kind == Scalar::kReal)
    return s.real;
  if (s.kind == Scalar::kUnsigned || s.kind == Scalar::kBits)
    return static_cast<double>(s.unsignedInteger);
  return static_cast<double>(s.integer);
}

// A truth value reads "-1" or "0": the words "True" and "False" are asked for by a flag.
std::wstring ToText(const Scalar& s) {
  if (s.kind == Scalar::kText)
    return s.text;
  if (s.kind == Scalar::kUnsigned)
    return std::to_wstring(s.unsignedInteger);
  if (s.kind == Scalar::kInteger)
    return std::to_wstring(s.integer);
  wchar_t buffer[64];
  // Fifteen significant digits hide the binary rounding of a double: 0.1 prints as "0.1", and 2.0
  // prints as "2" without a decimal point.
  std::swprintf(buffer, 64, L"%.15g", s.real);
  return buffer;
}

}  // namespace

// Takes the value in steps: Dereference, ReadScalar, ParseText for text, then one case per target
// type. Text " &H1F " to VT_I4 becomes a kBits scalar of 31 and then lVal 31. The result is built
// in a local, so source and destination may be the same variant, and a failed conversion leaves
// the destination unchanged.
HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT, VARTYPE vt) {
  if (destination == nullptr || source == nullptr)
    return E_INVALIDARG;
  VARIANT storage;
  const VARIANT* value = Dereference(source, &storage);
  if (value == nullptr)
    return DISP_E_BADVARTYPE;
  // Equal types need no conversion, and VariantCopy gives the destination its own string or
  // reference even when value borrows from the source.
  if (value->vt == vt)
    return VariantCopy(destination, value);
  Scalar s;
  if (!ReadScalar(value, &s))
    return DISP_E_TYPEMISMATCH;
  if (s.kind == Scalar::kText && vt != VT_BSTR) {
    HRESULT hr = ParseText(&s, vt);
    if (FAILED(hr))
      return hr;
  }
  VARIANT result;
  VariantInit(&result);
  // Until the VT_BSTR case allocates, the result owns nothing, so the error returns in between
  // have nothing to release.
  result.vt = vt;
  bool ok = true;
  switch (vt) {
    case VT_I1:
      ok = ToIntegerOf(s, &result.cVal);
      break;
    case VT_UI1:
      ok = ToIntegerOf(s, &result.bVal);
      break;
    case VT_I2:
      ok = ToIntegerOf(s, &result.iVal);
      break;
    case VT_UI2:
      ok = ToIntegerOf(s, &result.uiVal);
      break;
    case VT_I4:
    case VT_INT:
      ok = ToIntegerOf(s, &result.lVal);
      break;
    case VT_UI4:
    case VT_UINT:
      ok = ToIntegerOf(s, &result.ulVal);
      break;
    case VT_I8:
      ok = ToIntegerOf(s, &result.llVal);
      break;
    case VT_UI8:
      ok = ToIntegerOf(s, &result.ullVal);
      break;
    case VT_R4:
      result.fltVal = static_cast<float>(ToReal(s));
      break;
    case VT_R8:
      result.dblVal = ToReal(s);
      break;
    case VT_BOOL:
      // The value is tested without rounding, so 0.4 is true although it would become 0 as an
      // integer.
      result.boolVal = ToReal(s) != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR: {
      std::wstring text = ToText(s);
      result.bstrVal = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
      if (result.bstrVal == nullptr)
        return E_OUTOFMEMORY;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  if (!ok)
    return DISP_E_OVERFLOW;
  HRESULT hr = VariantClear(destination);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *destination = result;
  return S_OK;
}
