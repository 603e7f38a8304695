// The digest texts of a blob's whole content.
#include "nupr/blob.h"
#include "nupr/md5.h"
#include "nupr/sha.h"

std::string CL_Blob::MD5() const { return CLU_MD5(*this).Get(); }

std::string CL_Blob::SHA1() const { return CLU_SHA1(*this).Get(); }

std::string CL_Blob::SHA256() const { return CLU_SHA256(*this).Get(); }
