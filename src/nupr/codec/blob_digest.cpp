// The digest texts of a blob's whole content.
#include "nupr/values/blob.h"
#include "nupr/codec/md5.h"
#include "nupr/codec/sha.h"

std::string CL_Blob::MD5() const { return CLU_MD5(*this).Get(); }

std::string CL_Blob::SHA1() const { return CLU_SHA1(*this).Get(); }

std::string CL_Blob::SHA256() const { return CLU_SHA256(*this).Get(); }
