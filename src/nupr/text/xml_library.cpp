#include "xml_library.h"

#include <libxml/globals.h>
#include <libxslt/security.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

// Room kept for one error message; longer reports are cut.
constexpr size_t MAX_MESSAGE = 2048;

thread_local CL_XMLScope* tScope = nullptr;
xsltSecurityPrefsPtr sSecurityPrefs = nullptr;
std::once_flag sStarted;

// libxml2 passes its error record as `xmlError*` in older releases and as
// `const xmlError*` in newer ones; the template takes either.
template <typename Error>
void OnParserError(void* context, Error* error) {
  // Warnings (a missing declaration, say) do not make a parse fail.
  if (!error || error->level < XML_ERR_ERROR) return;
  // No exception may cross the library's frames; a message that cannot
  // be kept for want of memory is dropped.
  try {
    static_cast<CL_XMLScope*>(context)->AddError(error->message);
  } catch (...) {
  }
}

// Every external resource the parser wants (entities, the DTD, the file a
// file load names) comes through here; only what the running scope allows
// is loaded, and never from the network.
xmlParserInputPtr LoadExternal(const char* url, const char* id, xmlParserCtxtPtr context) {
  CL_XMLScope* scope = CL_XMLScope::Current();
  if (!scope || !scope->MayLoad(context)) return nullptr;
  return xmlNoNetExternalEntityLoader(url, id, context);
}

void Start() {
  LIBXML_TEST_VERSION
  xmlInitParser();
  xsltInit();
  xmlSetExternalEntityLoader(LoadExternal);
  // libxslt reports through one process-wide function; it hands each
  // report to the scope of the thread that makes it.
  xsltSetGenericErrorFunc(nullptr, CL_XMLScope::OnReport);
  sSecurityPrefs = xsltNewSecurityPrefs();
  if (sSecurityPrefs) {
    for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE,
                                      XSLT_SECPREF_CREATE_DIRECTORY, XSLT_SECPREF_READ_NETWORK,
                                      XSLT_SECPREF_WRITE_NETWORK}) {
      xsltSetSecurityPrefs(sSecurityPrefs, option, xsltSecurityForbid);
    }
    // Also the default, which guards xsl:import and xsl:include while a
    // stylesheet is compiled.
    xsltSetDefaultSecurityPrefs(sSecurityPrefs);
  }
}

}  // namespace

void CL_XMLStartup() { std::call_once(sStarted, Start); }

xsltSecurityPrefsPtr CL_XMLSecurityPrefs() {
  CL_XMLStartup();
  return sSecurityPrefs;
}

CL_XMLScope::CL_XMLScope(Permissions permissions)
    : fPermissions(permissions),
      fOuter(tScope),
      fOuterHandler(xmlStructuredError),
      fOuterContext(xmlStructuredErrorContext),
      fOuterGeneric(xmlGenericError),
      fOuterGenericContext(xmlGenericErrorContext) {
  CL_XMLStartup();
  tScope = this;
  // Both handlers are the calling thread's own in libxml2.
  xmlSetStructuredErrorFunc(this, OnParserError);
  xmlSetGenericErrorFunc(this, OnReport);
}

CL_XMLScope::~CL_XMLScope() {
  xmlSetGenericErrorFunc(fOuterGenericContext, fOuterGeneric);
  xmlSetStructuredErrorFunc(fOuterContext, fOuterHandler);
  tScope = fOuter;
}

CL_XMLScope* CL_XMLScope::Current() { return tScope; }

bool CL_XMLScope::MayLoad(xmlParserCtxtPtr context) {
  // A file load asks for its file first, before anything it refers to.
  if (fPermissions.fMainFile) {
    fPermissions.fMainFile = false;
    return true;
  }
  // The external DTD subset is read with inSubset 2; entities, including
  // parameter entities of the internal subset, never are.
  return fPermissions.fExternalDTD && context && context->inSubset == 2;
}

void CL_XMLScope::AddError(const char* message) {
  std::string_view text(message ? message : "");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || fError.size() >= MAX_MESSAGE) return;
  if (!fError.empty()) fError += '\n';
  fError.append(text.substr(0, MAX_MESSAGE - std::min(fError.size(), MAX_MESSAGE)));
}

void CL_XMLScope::AddReport(const char* text) {
  for (; *text; ++text) {
    if (*text != '\n') {
      if (fLine.size() < MAX_MESSAGE) fLine.push_back(*text);
      continue;
    }
    // libxslt puts where an error happened on a line of its own ("runtime
    // error: file ... line 3 element value-of", or just "error"); the
    // messages say enough.
    const std::string_view line(fLine);
    const bool where = line == "error" || line == "warning" ||
                       line.starts_with("compilation error: ") ||
                       line.starts_with("runtime error: ") ||
                       line.starts_with("compilation warning: ");
    if (!where) AddError(fLine.c_str());
    fLine.clear();
  }
}

std::string CL_XMLScope::GetError() const {
  if (fLine.empty()) return fError;
  return fError.empty() ? fLine : fError + '\n' + fLine;
}

void CL_XMLScope::OnReport(void*, const char* format, ...) {
  CL_XMLScope* scope = tScope;
  if (!scope || !format) return;
  char text[MAX_MESSAGE];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    scope->AddReport(text);
  } catch (...) {
  }
}
