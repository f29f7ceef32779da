// SAFEARRAYs: fixed-size arrays of one automation type that carry their bounds with them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "win32/com.h"

// Returned by SafeArrayDestroy while an access to the data is still open.
#define DISP_E_ARRAYISLOCKED _HRESULT_TYPEDEF_(0x8002000DL)

namespace {

// The element type travels in front of the array, where automation keeps it too.
struct ArrayBlock {
  // Callers hold a pointer to the array member, so this field is reached through BlockOf.
  VARTYPE vt;
  SAFEARRAY array;
};

// Steps back from the array to the block around it. This is valid only for arrays made by
// SafeArrayCreate, as any other has no block in front.
ArrayBlock* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) -
                                       offsetof(ArrayBlock, array));
}

// Gives the bytes per element. Zero marks a type that arrays cannot hold, and SafeArrayCreate
// refuses it.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// Multiplies the bounds into a total; 3 by 4 gives 12, and any empty dimension gives 0. The count
// is written only on success.
bool ElementCount(UINT dims, const SAFEARRAYBOUND* bounds, size_t* count) {
  size_t total = 1;
  for (UINT d = 0; d < dims; ++d) {
    // Dividing the limit first avoids overflow in the product and, for an empty dimension, the
    // zero test avoids dividing by zero. The factor 64 leaves room for multiplying by the element
    // size later.
    if (bounds[d].cElements != 0 && total > (SIZE_MAX / 64) / bounds[d].cElements)
      return false;
    total *= bounds[d].cElements;
  }
  *count = total;
  return true;
}

// Maps one index per dimension to an address, with the first index varying fastest. For bounds of
// 3 elements from 1 and 4 from 0, indices 2 and 3 give 1 + 3 * 3 = 10. Null means an index was out
// of range.
void* ElementAt(SAFEARRAY* array, const LONG* indices, HRESULT* hr) {
  size_t offset = 0;
  size_t stride = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const SAFEARRAYBOUND& bound = array->rgsabound[d];
    // The 64-bit subtraction cannot overflow, even with a large index and a negative lower bound.
    int64_t index = static_cast<int64_t>(indices[d]) - bound.lLbound;
    if (index < 0 || index >= static_cast<int64_t>(bound.cElements)) {
      *hr = DISP_E_BADINDEX;
      return nullptr;
    }
    offset += static_cast<size_t>(index) * stride;
    stride *= bound.cElements;
  }
  *hr = S_OK;
  return static_cast<char*>(array->pvData) + offset * array->cbElements;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  ULONG size = ElementSize(vt);
  size_t count;
  if (size == 0 || dims == 0 || dims > 64 || bounds == nullptr ||
      !ElementCount(dims, bounds, &count))
    return nullptr;
  // SAFEARRAY already contains one bound, so only the remaining dims - 1 are added.
  size_t header = sizeof(ArrayBlock) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  // Zeroed memory starts the array with no locks.
  auto* block = static_cast<ArrayBlock*>(std::calloc(1, header));
  if (block == nullptr)
    return nullptr;
  block->vt = vt;
  SAFEARRAY* array = &block->array;
  array->cDims = static_cast<USHORT>(dims);
  array->cbElements = size;
  std::memcpy(array->rgsabound, bounds, dims * sizeof(SAFEARRAYBOUND));
  // Zeroed elements are null strings, null interfaces and empty variants, so an array that was
  // never filled can still be destroyed. An empty array gets one element of storage so that its
  // data pointer is not null.
  array->pvData = std::calloc(count == 0 ? 1 : count, size);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Releases what each element owns, then the data and the block. Null counts as success, and a
// locked array is left untouched.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr)
    return S_OK;
  if (array->cLocks > 0)
    return DISP_E_ARRAYISLOCKED;
  VARTYPE vt = BlockOf(array)->vt;
  size_t count = 0;
  // The bounds passed this same check when the array was created.
  ElementCount(array->cDims, array->rgsabound, &count);
  char* data = static_cast<char*>(array->pvData);
  for (size_t i = 0; i < count; ++i) {
    void* element = data + i * array->cbElements;
    if (vt == VT_BSTR)
      SysFreeString(*static_cast<BSTR*>(element));
    else if (vt == VT_VARIANT)
      VariantClear(static_cast<VARIANT*>(element));
    else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && *static_cast<IUnknown**>(element))
      (*static_cast<IUnknown**>(element))->Release();
  }
  std::free(array->pvData);
  // The allocation began at the block, not at the array inside it.
  std::free(BlockOf(array));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr)
    return E_INVALIDARG;
  // Each successful access needs a matching SafeArrayUnaccessData, or the array can no longer be
  // destroyed.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr)
    return E_INVALIDARG;
  // Without this check an unmatched call would wrap the unsigned count and leave the array locked.
  if (array->cLocks == 0)
    return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
  return array == nullptr ? 0 : array->cDims;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
  if (array == nullptr || lowerBound == nullptr)
    return E_INVALIDARG;
  // Dimensions are numbered from 1 here, while rgsabound starts at 0.
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  *lowerBound = array->rgsabound[dim - 1].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
  if (array == nullptr || upperBound == nullptr)
    return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims)
    return DISP_E_BADINDEX;
  // The upper bound is inclusive: 5 elements from 1 end at 5, and an empty dimension from 0 ends
  // at -1.
  const SAFEARRAYBOUND& bound = array->rgsabound[dim - 1];
  *upperBound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr)
    return E_INVALIDARG;
  *vt = BlockOf(array)->vt;
  return S_OK;
}

// Hands out an independent copy: the caller must free a string, clear a variant or release an
// interface it receives.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (array == nullptr || indices == nullptr || element == nullptr)
    return E_INVALIDARG;
  HRESULT hr;
  void* source = ElementAt(array, indices, &hr);
  if (source == nullptr)
    return hr;
  VARTYPE vt = BlockOf(array)->vt;
  if (vt == VT_BSTR) {
    BSTR text = *static_cast<BSTR*>(source);
    *static_cast<BSTR*>(element) = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
  } else if (vt == VT_VARIANT) {
    // The caller's variant may be uninitialized, and VariantCopy clears its destination before
    // writing to it.
    VariantInit(static_cast<VARIANT*>(element));
    return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(source));
  } else {
    std::memcpy(element, source, array->cbElements);
    // The copied pointer is a second holder of the object, so it needs its own reference.
    if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && *static_cast<IUnknown**>(element))
      (*static_cast<IUnknown**>(element))->AddRef();
  }
  return S_OK;
}

// Stores a copy of the element and releases what the slot held before.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (array == nullptr || indices == nullptr)
    return E_INVALIDARG;
  HRESULT hr;
  void* target = ElementAt(array, indices, &hr);
  if (target == nullptr)
    return hr;
  VARTYPE vt = BlockOf(array)->vt;
  if (vt == VT_BSTR) {
    // For BSTR arrays the element argument is the text itself.
    auto text = static_cast<BSTR>(element);
    // Copied before the old string is freed, so storing a slot's own string back into it works.
    BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
    SysFreeString(*static_cast<BSTR*>(target));
    *static_cast<BSTR*>(target) = copy;
  } else if (vt == VT_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(target), static_cast<VARIANT*>(element));
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    // For interface arrays the element argument is the interface pointer itself.
    auto* object = static_cast<IUnknown*>(element);
    // Referencing the new object before releasing the old one keeps it alive when both are the
    // same.
    if (object)
      object->AddRef();
    IUnknown*& slot = *static_cast<IUnknown**>(target);
    if (slot)
      slot->Release();
    slot = object;
  } else {
    // Null is refused for plain values only. For strings and interfaces it is a valid value that
    // empties the slot.
    if (element == nullptr)
      return E_INVALIDARG;
    std::memcpy(target, element, array->cbElements);
  }
  return S_OK;
}
