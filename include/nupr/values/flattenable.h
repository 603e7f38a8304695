// CL_Flattenable: the interface of everything that has a binary form.
//
// Flatten() appends the binary form at the blob's position and advances it;
// Unflatten() reads one back from the blob's position, advancing it past
// what it consumed, and returns false (leaving the blob's position where it
// was, as far as the type says) when the bytes do not hold a valid form.
#pragma once

#include "nupr/runtime/object.h"

class CL_Blob;

class CL_Flattenable : public CL_Object {
 public:
  virtual ~CL_Flattenable() = default;
  virtual void Flatten(CL_Blob& blob) const = 0;
  virtual bool Unflatten(CL_Blob& blob) = 0;
};
