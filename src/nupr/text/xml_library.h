// The runtime's side of libxml2 and libxslt that the XML classes share:
// the process-wide set-up, made once, and the scope every call into the
// libraries runs in.
//
// Process-wide (set once, never changed afterwards, never torn down):
// the libraries are initialised; external entities go through one loader
// that refuses everything a running scope has not allowed; libxslt's error
// reports go to the calling thread's scope; the default XSLT security
// preferences forbid file and network access. The libraries' own clean-up
// (xmlCleanupParser) is never called: it is only safe once no thread can
// use them again, which a library cannot know, and the process's exit
// frees the memory anyway.
//
// CL_XMLScope is per call and per thread: while it lives, the libraries'
// error reports on this thread are collected into it (nothing is printed)
// and its permissions decide which external resources the parser may load.
// This relies on libxml2 keeping its error handlers per thread, as a build
// with thread support (the usual one) does.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

#include <string>

// Makes the process-wide set-up once; later calls return at once.
void CL_XMLStartup();

// The security preferences of every transformation.
xsltSecurityPrefsPtr CL_XMLSecurityPrefs();

class CL_XMLScope {
 public:
  // What the parser may load while the scope lives: the file named by a
  // file load (the first load only), and the external DTD subset.
  struct Permissions {
    bool fMainFile = false;
    bool fExternalDTD = false;
  };

  CL_XMLScope() : CL_XMLScope(Permissions()) {}
  explicit CL_XMLScope(Permissions permissions);
  CL_XMLScope(const CL_XMLScope&) = delete;
  CL_XMLScope& operator=(const CL_XMLScope&) = delete;
  ~CL_XMLScope();

  // The errors reported in the scope, one a line, in order (bounded in
  // length); "" when none.
  std::string GetError() const;

  // The scope running on this thread, or null.
  static CL_XMLScope* Current();
  // May the parser load what `context` asks for now?
  bool MayLoad(xmlParserCtxtPtr context);

  // Adds a whole error message.
  void AddError(const char* message);
  // Adds a piece of a report: libxslt writes its reports in pieces,
  // printf-style, and ends each message with a line feed.
  void AddReport(const char* text);

  // libxslt's printf-style report callback, for transformation contexts.
  static void OnReport(void* context, const char* format, ...);

 private:
  Permissions fPermissions;
  std::string fError;  // the messages so far, one a line
  std::string fLine;   // a report still being written
  CL_XMLScope* fOuter;
  xmlStructuredErrorFunc fOuterHandler;
  void* fOuterContext;
  xmlGenericErrorFunc fOuterGeneric;
  void* fOuterGenericContext;
};
