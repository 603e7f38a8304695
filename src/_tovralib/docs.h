// Docstrings of the module, its functions and its types, other than the
// Client's server methods (their docstrings come from the command table,
// client.h). Each callable's starts with its signature in the form the
// interpreter reads ("name(parameters)\n--\n\n"), so that inspect.signature,
// help() and IPython show its parameters; the signature line is not part
// of __doc__. Where the docstring text itself is fixed, the parameters are
// described in it already, or in the signature's names.
#pragma once

namespace DSX {

// The module's text has no signature line, since a module is never called.
inline constexpr const char doc_module[] = "tovralib support module";

// ---- Module frame --------------------------------------------------------------

inline constexpr const char doc_lock[] =
    "lock($module, /)\n--\n\n"
    "lock()\n\nAcquires the global DSX threads lock.";
// In "$module, /" the leading $ marks the module object the interpreter passes first, which
// inspect leaves out; the "/" makes every parameter before it positional-only, so help() shows
// plain lock().
inline constexpr const char doc_unlock[] =
    "unlock($module, /)\n--\n\n"
    "unlock()\n\nReleases the global DSX threads lock.";
// The text after the separator repeats the call form, "_cleanup()", before its description, so
// help() shows the call once in the signature and once in the text.
inline constexpr const char doc_cleanup[] =
    "_cleanup($module, /)\n--\n\n"
    "_cleanup()\n\nCleanup resources.";
// ids is positional-only, so _check_all(ids=...) is refused by the signature that inspect reports.
inline constexpr const char doc_check_all[] =
    "_check_all($module, ids, /)\n--\n\n"
    "_check_all(ids) -> Returns true if all elements of array ids are non-zero.";

// ---- Decimal --------------------------------------------------------------------

inline constexpr const char doc_Decimal[] =
    "Decimal(value=0)\n--\n\n"
    "Decimal objects";
// As the text reads it, format(width=8, padzero=1) of 1.5 gives "000001.5". With sep=1, padzero=1
// and monetary=0 no separators are written, because sep counts only without padzero.
inline constexpr const char doc_Decimal_format[] =
    "format($self, /, precision=-1, width=0, sep=0, padzero=0, monetary=0)\n--\n\n"
    "format(precision=-1, width=0, sep=0, padzero=0, monetary=0) -> str\n\n"
    "Returns the value as text. precision is the number of decimals (-1 keeps the\n"
    "value's own; more decimals are cut towards minus infinity). width pads the text\n"
    "on the left to that many characters, with zeros when padzero is true, else with\n"
    "spaces. monetary (or sep, unless padzero) writes the locale's separators.";
// By this text, 1.125 with value=0.05 sits halfway between 1.10 and 1.15; ties go away from zero,
// so the result is 1.15, and -1.125 gives -1.15.
inline constexpr const char doc_Decimal_round[] =
    "round($self, /, value=1)\n--\n\n"
    "round(value=1) -> Decimal\n\n"
    "Returns the multiple of value nearest to this number, ties away from zero.\n\n"
    "value: the step, a Decimal or a number or text that converts to one.";
// By this text, -1.2 with value=0.5 floors to -1.5, the largest multiple of 0.5 not above -1.2.
inline constexpr const char doc_Decimal_floor[] =
    "floor($self, /, value=1)\n--\n\n"
    "floor(value=1) -> Decimal\n\n"
    "Returns the largest multiple of value not above this number.\n\n"
    "value: the step, a Decimal or a number or text that converts to one.";
// By this text, -1.2 with value=0.5 ceils to -1.0, and 1.2 ceils to 1.5.
inline constexpr const char doc_Decimal_ceil[] =
    "ceil($self, /, value=1)\n--\n\n"
    "ceil(value=1) -> Decimal\n\n"
    "Returns the smallest multiple of value not below this number.\n\n"
    "value: the step, a Decimal or a number or text that converts to one.";
// By this text, 2.5 times 1.3 is 3.25. With value=0.1, mode 1 gives 3.3 (a tie, away from zero),
// mode 2 gives 3.2, mode 3 gives 3.3 and mode 0 keeps 3.25.
inline constexpr const char doc_Decimal_multiply[] =
    "multiply($self, /, other, value=1, mode=1)\n--\n\n"
    "multiply(other, value=1, mode=1) -> Decimal\n\n"
    "Returns the product with other brought to a multiple of value: mode 1 rounds,\n"
    "2 floors, 3 ceils, 0 leaves the product as it is.\n\n"
    "other: the factor; value: the step of the result (both a Decimal or what\n"
    "converts to one); mode: 0, 1, 2 or 3 as above.";
// By this text, 10 divided by 3 with value=0.01 gives 3.33 in modes 1 and 2, and 3.34 in mode 3.
inline constexpr const char doc_Decimal_divide[] =
    "divide($self, /, other, value=1, mode=1)\n--\n\n"
    "divide(other, value=1, mode=1) -> Decimal\n\n"
    "Returns the quotient by other brought to a multiple of value: mode 1 rounds,\n"
    "2 floors, 3 ceils, 0 leaves the quotient as it is.\n\n"
    "other: the divisor; value: the step of the result (both a Decimal or what\n"
    "converts to one); mode: 0, 1, 2 or 3 as above.";
// A Decimal's value is fixed once the object is made (decimal.h), so the copy and the original
// always compare and hash alike.
inline constexpr const char doc_Decimal_copy[] =
    "__copy__($self, /)\n--\n\n"
    "__copy__() -> Decimal\n\nReturns a copy.";
// memo is accepted only so that copy.deepcopy can call the method with it.
inline constexpr const char doc_Decimal_deepcopy[] =
    "__deepcopy__($self, /, memo)\n--\n\n"
    "__deepcopy__(memo) -> Decimal\n\nReturns a copy.\n\n"
    "memo: copy.deepcopy's memo (not read: a Decimal holds no other object).";
// The value's text goes back through Decimal(text) when unpickled, and ConvertDecimal accepts a
// str as parsed text, so the value round-trips.
inline constexpr const char doc_Decimal_reduce[] =
    "__reduce__($self, /)\n--\n\n"
    "__reduce__() -> tuple\n\nPickling support: the type and the value's text.";
// Built-in round(d) calls this with digits=0, so by this text round(2.5) gives the Decimal 3 and
// round(-2.5) gives -3, not the even neighbour as float rounding would.
inline constexpr const char doc_Decimal_round_digits[] =
    "__round__($self, /, digits=0)\n--\n\n"
    "__round__(digits=0) -> Decimal\n\n"
    "Returns the number rounded to digits decimals, ties away from zero.\n\n"
    "digits: the number of decimals kept (an int).";
// "$type" marks the class passed first, as for a class method; inspect leaves it out and shows
// set_locale(lang).
inline constexpr const char doc_Decimal_set_locale[] =
    "set_locale($type, /, lang)\n--\n\n"
    "set_locale(lang)\n\nRecords lang as the module's language name.\n\n"
    "lang: the language name, text such as 'it_IT'.";

// ---- Client and Deferred ------------------------------------------------------------

// The type's own text is fixed ("Client objects", after the signature
// line); what a timeout bounds is told by each method's text and the stub.
inline constexpr const char doc_Client[] =
    "Client(*, row_factory=None)\n--\n\n"
    "Client objects";
// No signature line here: SetupDeferredType clears tp_new, so scripts cannot call the type, and
// only NewDeferred makes Deferred objects.
inline constexpr const char doc_Deferred[] = "Deferred objects";

// ---- JSON ---------------------------------------------------------------------------

inline constexpr const char doc_JSONEncoder[] =
    "JSONEncoder(encoding='utf-8', pretty=True, /)\n--\n\n"
    "JSONEncoder objects";
// The text lists the kinds write() takes; Decimal is the module's own type (decimal.h).
inline constexpr const char doc_JSONEncoder_write[] =
    "write($self, object, /)\n--\n\n"
    "write(object)\n\nWrites a bool/int/long/float/Decimal/string/date/datetime to the stream";
// start_map/end_map and start_array/end_array come in pairs that open and close a nested mapping
// or array in the stream being written.
inline constexpr const char doc_JSONEncoder_start_map[] =
    "start_map($self, /)\n--\n\n"
    "start_map()\n\nStarts a new mapping in the stream";
// Closes whatever mapping start_map() opened last.
inline constexpr const char doc_JSONEncoder_end_map[] =
    "end_map($self, /)\n--\n\n"
    "end_map()\n\nEnds current mapping in the stream";
// Opens an array; end_array() closes it.
inline constexpr const char doc_JSONEncoder_start_array[] =
    "start_array($self, /)\n--\n\n"
    "start_array()\n\nStarts a new array in the stream";
// Closes whatever array start_array() opened last.
inline constexpr const char doc_JSONEncoder_end_array[] =
    "end_array($self, /)\n--\n\n"
    "end_array()\n\nEnds current array in the stream";
// By this text generate() also empties the buffer, so two calls in a row give the output only
// once; reset() is the call that starts a new document.
inline constexpr const char doc_JSONEncoder_generate[] =
    "generate($self, /)\n--\n\n"
    "generate()\n\nReturns currently generated output and clear internal buffer";
// Differs from generate(): it readies the encoder for a new file instead of handing out the text
// so far.
inline constexpr const char doc_JSONEncoder_reset[] =
    "reset($self, /)\n--\n\n"
    "reset()\n\nResets encoder so a new file can be generated";

// filename defaults to the empty text; set_filename() changes it later for error messages.
inline constexpr const char doc_JSONDecoder[] =
    "JSONDecoder(encoding='utf-8', filename='', /)\n--\n\n"
    "JSONDecoder objects";
// Unlike the encoder's texts, the decoder's read, read_key, start_map, end_map, start_array and
// end_array texts describe methods the parser calls on the object as it meets each element, not
// calls a script makes.
inline constexpr const char doc_JSONDecoder_read[] =
    "read($self, object, /)\n--\n\n"
    "read(object)\n\nMethod called when a bool/int/long/float/Decimal/string/date/datetime is "
    "parsed from the stream";
// The signature names the parameter key, while the text's call form shows its type, str.
inline constexpr const char doc_JSONDecoder_read_key[] =
    "read_key($self, key, /)\n--\n\n"
    "read_key(str)\n\nMethod called when a mapping key is parsed from the stream";
// Called when the parser meets the opening of a mapping; end_map marks its close.
inline constexpr const char doc_JSONDecoder_start_map[] =
    "start_map($self, /)\n--\n\n"
    "start_map()\n\nMethod called when a mapping start is parsed from the stream";
// Called when the parser meets the close of the mapping start_map() announced.
inline constexpr const char doc_JSONDecoder_end_map[] =
    "end_map($self, /)\n--\n\n"
    "end_map()\n\nMethod called when a mapping end is parsed from the stream";
// Called when the parser meets the opening of an array; end_array marks its close.
inline constexpr const char doc_JSONDecoder_start_array[] =
    "start_array($self, /)\n--\n\n"
    "start_array()\n\nMethod called when an array start is parsed from the stream";
// Called when the parser meets the close of the array start_array() announced.
inline constexpr const char doc_JSONDecoder_end_array[] =
    "end_array($self, /)\n--\n\n"
    "end_array()\n\nMethod called when an array end is parsed from the stream";
// A document may be split anywhere across parse() calls; complete_parse() then handles what is
// still buffered.
inline constexpr const char doc_JSONDecoder_parse[] =
    "parse($self, text, /)\n--\n\n"
    "parse(text)\n\nParses given text\n\n"
    "text: the next piece of the document (str, or bytes in the decoder's encoding);\n"
    "a document may arrive in any number of pieces.";
// Needed after the last parse() piece: data held back waiting for more text is parsed only here.
inline constexpr const char doc_JSONDecoder_complete_parse[] =
    "complete_parse($self, /)\n--\n\n"
    "complete_parse()\n\nEnds parsing session, parsing any remaining buffered data";
// The name set here is the one error messages give from then on, replacing the constructor's
// filename.
inline constexpr const char doc_JSONDecoder_set_filename[] =
    "set_filename($self, filename, /)\n--\n\n"
    "set_filename(str)\n\nSets current filename for error reporting\n\n"
    "filename: the name (text) that error messages give for the document.";
// Gives where the parser stands in the input, for use alongside error reports.
inline constexpr const char doc_JSONDecoder_get_parse_position[] =
    "get_parse_position($self, /)\n--\n\n"
    "get_parse_position()\n\nGets current parser position";

// ---- XML helpers and named semaphores ----------------------------------------------

inline constexpr const char doc_load_xml[] =
    "load_xml($module, /, xml)\n--\n\n"
    "load_xml(str) -> dict\n\nLoads XML from given (unicode) string and returns a corresponding "
    "dictionary object.\n\n"
    "xml: the document, text in the XML form of values.";
// The dict needs text keys; the result is a str, not bytes.
inline constexpr const char doc_save_xml[] =
    "save_xml($module, /, dict)\n--\n\n"
    "save_xml(dict) -> str\n\nConverts given dictionary object in XML form and returns it as an "
    "(unicode) string.\n\n"
    "dict: the dictionary (text keys) to write.";
// Both the document and the stylesheet are given as text, not as file names.
inline constexpr const char doc_apply_stylesheet[] =
    "_apply_stylesheet($module, /, xml, xslt)\n--\n\n"
    "_apply_stylesheet(xml, xslt) -> str\n\nApplies given xslt transform to xml (both specified "
    "as strings) and returns transform result.\n\n"
    "xml: the document (text); xslt: the stylesheet (text).";
// name is positional-only; NamedSemaphore_unlink's text tells what happens to a name no process
// has created.
inline constexpr const char doc_NamedSemaphore[] =
    "NamedSemaphore(name, /)\n--\n\n"
    "NamedSemaphore objects";
// acquire and release come in pairs; __enter__ and __exit__ make the same pairing for a with
// block.
inline constexpr const char doc_NamedSemaphore_acquire[] =
    "acquire($self, /)\n--\n\n"
    "acquire()\n\nAcquires semaphore";
// Releases one acquire() of this semaphore.
inline constexpr const char doc_NamedSemaphore_release[] =
    "release($self, /)\n--\n\n"
    "release()\n\nReleases semaphore";
// By its text, __enter__ acquires, so a with block holds the semaphore for its whole body.
inline constexpr const char doc_NamedSemaphore_enter[] =
    "__enter__($self, /)\n--\n\n"
    "__enter__()\n\nContext manager enter, acquires semaphore";
// *args takes the three exception values a with block passes, so __exit__ accepts them without
// reading them.
inline constexpr const char doc_NamedSemaphore_exit[] =
    "__exit__($self, /, *args)\n--\n\n"
    "__exit__()\n\nContext manager exit, releases semaphore\n\n"
    "args: the exception that ended the 'with' block, if any (not read).";

// ---- Text, network and machine functions ---------------------------------------------

inline constexpr const char doc_host_lookup[] =
    "host_lookup($module, /, address)\n--\n\n"
    "host_lookup(str) -> str\n\nPerforms a forward or reverse DNS lookup given an IP/host name."
    "\n\naddress: a host name (gives its address) or an address (gives its name), text.";
// *args and **kwargs are in the signature so that inspect shows the function accepting any
// arguments, which the text says are not read.
inline constexpr const char doc_get_network_interfaces[] =
    "get_network_interfaces($module, /, *args, **kwargs)\n--\n\n"
    "get_network_interfaces() -> tuple\n\n"
    "Returns a list of dicts holding informations on all the available network interfaces."
    "\n\nargs, kwargs: not read.";
// Takes no argument; the text's call form shows a str result.
inline constexpr const char doc_get_machine_uuid[] =
    "get_machine_uuid($module, /)\n--\n\n"
    "get_machine_uuid() -> str\n\nGets machine unique UUID.";
// Takes no argument; the text's call form shows a str result.
inline constexpr const char doc_get_system_info[] =
    "get_system_info($module, /)\n--\n\n"
    "get_system_info() -> str\n\nGets informations on the operating system.";
// The result is a str holding the hashed form of the given password.
inline constexpr const char doc_hash_password[] =
    "hash_password($module, /, password)\n--\n\n"
    "hash_password(password) -> str\n\nReturns the hashed version of given plain password."
    "\n\npassword: the password as typed (text).";
// The signature names the parameter callback, as it stands; the text explains it is the object
// whose bytes are summed, anything with a buffer.
inline constexpr const char doc_checksum[] =
    "checksum($module, /, callback)\n--\n\n"
    "checksum(buffer) -> int\n\nComputes a fast checksum of a buffer."
    "\n\ncallback: the object whose bytes are summed (anything with a buffer: bytes,\n"
    "bytearray, memoryview, ...).";
// Both arguments are positional-only; text may be str, bytes or any object with a buffer.
inline constexpr const char doc_regexp_find_all[] =
    "regexp_find_all($module, pattern, text, /)\n--\n\n"
    "regexp_find_all(pattern, text) -> list(tuple)\n\n"
    "Performs a regular expression findall operation optimized for multithreading."
    "\n\npattern: the regular expression (text); text: what to search (str, bytes, or\n"
    "any object with a buffer).";

// ---- System services, timers, power events and the interpreter timeout ----------------

inline constexpr const char doc_get_application_log_path[] =
    "get_application_log_path($module, /)\n--\n\n"
    "get_application_log_path() -> str\n\n"
    "Returns the user log path concatenated with the application name.";
// The returned Deferred is settled by SettleTimer: result() gives None once the timer fired, and
// raises concurrent.futures.CancelledError when it was cancelled or the module shut down first.
inline constexpr const char doc_start_timer[] =
    "start_timer($module, /, milliseconds, callback, userdata=None)\n--\n\n"
    "start_timer(seconds, callback, userdata) -> Deferred\n\n"
    "Starts a timer, so that callback gets called after specified amount of seconds. "
    "Returns a cancellable Deferred object.";
// Both callables are given together; power events invoke them when the system suspends and when it
// resumes.
inline constexpr const char doc_set_power_callbacks[] =
    "set_power_callbacks($module, /, suspend, resume)\n--\n\n"
    "set_power_callbacks(suspend, resume)\n\nSets callbacks for suspend/resume system events.";
// The leading underscore is part of the name, as in the signature line.
inline constexpr const char doc_set_process_foreground[] =
    "_set_process_foreground($module, /, foreground)\n--\n\n"
    "_set_process_foreground(foreground)\n\nSets process foreground status.";
// timeout defaults to None; the text says the call returns the previous timeout or None.
inline constexpr const char doc_set_interpreter_timeout[] =
    "set_interpreter_timeout($module, /, timeout=None)\n--\n\n"
    "set_interpreter_timeout(timeout) -> int\n\n"
    "Sets new interpreter timeout and returns previous one or None.";
// Reads the setting that set_interpreter_timeout() changes, or None when there is none.
inline constexpr const char doc_get_interpreter_timeout[] =
    "get_interpreter_timeout($module, /)\n--\n\n"
    "get_interpreter_timeout() -> int\n\n"
    "Returns the currently set interpreter timeout or None.";
// Reads the time still left under the timeout set by set_interpreter_timeout(), or None.
inline constexpr const char doc_get_interpreter_time_left[] =
    "get_interpreter_time_left($module, /)\n--\n\n"
    "get_interpreter_time_left() -> int\n\n"
    "Returns the current time left for interpreter timeout or None.";
// Attribute texts have no signature line, since attributes are not called; pending stays True
// until the final callback begins.
inline constexpr const char doc_Deferred_pending[] = "Pending Deferred status";
// executed is set by a success that was not cancelled and by every error (deferred.h).
inline constexpr const char doc_Deferred_executed[] = "Executed Deferred status";
// aborted is set by cancel(), by a progress callable asking to stop and by module shutdown.
inline constexpr const char doc_Deferred_aborted[] = "Aborted Deferred status";
// A second cancel() returns at once; the first sets the flag under the module's fTimerLock with
// the interpreter lock released, then ExpediteTimer ends a waiting timer now, which SettleTimer
// settles with CancelledError.
inline constexpr const char doc_Deferred_cancel[] =
    "cancel($self, /)\n--\n\n"
    "Cancels this Deferred, setting 'aborted' attribute to True.";

// ---- Client: the idle callback and the methods that send no request ---------------------
// The server methods' docstrings come from the command table (client.h).

inline constexpr const char doc_set_default_idle_callback[] =
    "set_default_idle_callback($module, /, callback)\n--\n\n"
    "set_default_idle_callback(callback)\n\n"
    "Sets the default callback to be issued during client sync operations.\n\n"
    "callback: a callable taking no argument, called on the waiting thread about\n"
    "every 10 ms while a synchronous call waits for its reply; None for none.";
// Closes the session with the server; close() does the same.
inline constexpr const char doc_Client_disconnect[] =
    "disconnect($self, /)\n--\n\n"
    "disconnect()\n\nCloses the session with the server.";
// Same effect as disconnect(); after it the client may connect again.
inline constexpr const char doc_Client_close[] =
    "close($self, /)\n--\n\n"
    "close()\n\nCloses the session with the server, as disconnect() does. The client may "
    "connect again.";
// Returns the id the server gave this session.
inline constexpr const char doc_Client_get_id[] =
    "get_id($self, /)\n--\n\n"
    "get_id() -> int\n\nReturns the client id the server assigned to this session.";
// Returns None instead of raising when the client is not connected.
inline constexpr const char doc_Client_get_connection_info[] =
    "get_connection_info($self, /)\n--\n\n"
    "get_connection_info() -> dict or None\n\n"
    "Returns the connection information with the open database and the authenticated "
    "user, or None when not connected.";
// Asks the server to stop every pending operation of this client.
inline constexpr const char doc_Client_interrupt[] =
    "interrupt($self, /)\n--\n\n"
    "interrupt()\n\nAsks the server to stop every pending operation of this client.";

// Holds nest as a count, so two hold_requests() need two release_requests() before the held
// requests go; by the text they wait about 10 ms at most even with no release.
inline constexpr const char doc_Client_hold_requests[] =
    "hold_requests($self, /)\n--\n\n"
    "Holds back the requests of asynchronous calls made from now on, so that a burst of\n"
    "them goes out in a few large writes when release_requests() is called. Holds nest:\n"
    "the requests go when every hold is released. Requests never wait for longer than\n"
    "about 10 ms, even when no release comes; synchronous calls are not held, and send\n"
    "what waits before them.";

// Each call undoes one hold; only the one that ends the last hold sends what was held.
inline constexpr const char doc_Client_release_requests[] =
    "release_requests($self, /)\n--\n\n"
    "Releases one hold_requests(); the last one sends the held requests at once.";

// ---- Client context manager, Deferred waiting, reprs, row factory, Decimal
// conversions and formatting ---------------------------------------------------

inline constexpr const char doc_Client_enter[] =
    "__enter__($self, /)\n--\n\n"
    "Returns the client itself, for 'with Client() as client:'.";
// The three arguments are positional-only; by the text, __exit__ lets an exception that ended the
// block go on after disconnecting.
inline constexpr const char doc_Client_exit[] =
    "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\n"
    "Disconnects the client at the end of a 'with' block, however the block ends;\n"
    "an exception that ended it goes on.\n\n"
    "exc_type, exc_value, traceback: the exception that ended the block, or None.";

// ParseTimeout rounds seconds up to whole milliseconds: 0.0015 waits 2 ms, 0 or a negative number
// gives TimeoutError at once when not yet done, and NaN raises ValueError. Long waits run in 100
// ms slices so Ctrl-C still ends them.
inline constexpr const char doc_Deferred_result[] =
    "result($self, /, timeout=None)\n--\n\n"
    "Waits until the call has ended and returns what the synchronous form of the\n"
    "call returns (a dict, a list, a tuple such as (affected_rows, column_names,\n"
    "rows), a UUID text or None; None for a timer that fired), or raises what it\n"
    "raises (tovralib.Error(code, message)). The wait releases the interpreter lock.\n"
    "It ends after the success or error callable has returned.\n\n"
    "timeout: seconds to wait at most (a float), or None to wait as long as it\n"
    "takes; 0 or less only looks. When it passes first, TimeoutError is raised\n"
    "and the call goes on. A cancelled timer raises\n"
    "concurrent.futures.CancelledError.";
// Deferred_exception returns None whenever no exception was stored, so a Deferred settled during
// module shutdown, for which result() raises RuntimeError, gives None here.
inline constexpr const char doc_Deferred_exception[] =
    "exception($self, /, timeout=None)\n--\n\n"
    "Waits as result() does and returns the exception result() would raise, or\n"
    "None when the call succeeded.\n\n"
    "timeout: seconds to wait at most, or None to wait as long as it takes;\n"
    "TimeoutError when it passes first.";
// Reads fDone, which SettleDeferred sets after storing the outcome and before calling the done
// callbacks.
inline constexpr const char doc_Deferred_done[] =
    "done($self, /)\n--\n\n"
    "True once the call has ended (its success or error callable has returned),\n"
    "or the timer has fired or was cancelled.";
// When fDone is already set the callable runs at once on the caller's thread; otherwise it joins a
// list that SettleDeferred takes and calls in order, but only when live.
inline constexpr const char doc_Deferred_add_done_callback[] =
    "add_done_callback($self, fn, /)\n--\n\n"
    "Calls fn(deferred) once when the call ends, on the worker thread that ends it,\n"
    "after the success or error callable; at once, on this thread, when it has\n"
    "already ended. What fn raises is printed to standard error. Callables still\n"
    "waiting when the module shuts down are not called.\n\n"
    "fn: a callable taking the Deferred.";

// An attribute, so it has no signature line. NewDeferred stores the client's factory when the call
// starts, keeping none for None, so a change made later does not reach that call.
inline constexpr const char doc_Client_row_factory[] =
    "How query_database makes its rows, in both forms: None (the default) for a\n"
    "list of values per row, or a callable row_factory(column_names) returning\n"
    "make_row, which is called as make_row(values) for each row (values: the list\n"
    "of the row's values) and returns the row. A call takes the factory set when\n"
    "it starts. Also the keyword Client(row_factory=...).";

// The reverse direction, Decimal(a_decimal_Decimal), goes through ConvertDecimal, which reads the
// standard decimal value exactly through its text.
inline constexpr const char doc_Decimal_to_decimal[] =
    "to_decimal($self, /)\n--\n\n"
    "Returns the same value as the standard library's decimal.Decimal, exactly:\n"
    "decimal.Decimal(str(self)). The other way, Decimal(a_decimal_Decimal) is exact\n"
    "too (OverflowError beyond 38 significant digits).";
// Formatting follows the standard decimal module's current context, so a change to its rounding
// changes what f'{d:.2f}' prints.
inline constexpr const char doc_Decimal_format_spec[] =
    "__format__($self, format_spec, /)\n--\n\n"
    "Formats the value for format() and f-strings exactly as the standard library's\n"
    "decimal formats the same value (self.to_decimal()), under its current context's\n"
    "rounding: f'{d:.2f}', f'{d:,.2f}', f'{d:>12}'.\n\n"
    "format_spec: a format string as the decimal module takes it, a str.";

// ---- Reliability: named semaphores ----

inline constexpr const char doc_NamedSemaphore_unlink[] =
    "unlink($cls, name, /)\n--\n\n"
    "Removes the system-wide semaphore named name, whatever its count, and returns True;\n"
    "returns False when there is none by that name. Processes that have it open keep\n"
    "using it; the next NamedSemaphore(name) creates it afresh with a count of 1. For\n"
    "a name whose count went wrong: its users must be done with it.\n\n"
    "name: the name given to NamedSemaphore (a str).\n\n"
    "Raises PermissionError when the name belongs to another user and ValueError for a\n"
    "name that cannot name a semaphore.";

// ---- The local server's helpers (server_rows.cpp) ----

inline constexpr const char doc_flatten_rows[] =
    "_flatten_rows($module, rows, /)\n--\n\n"
    "Returns the binary form (bytes) of each row of `rows` (a list of lists or tuples) as a "
    "list entry, one after the other; None when a value is not one of the kinds a query result "
    "holds.";

// By this text the result's type depends on the bytes: decimal.Decimal for a finite number, the
// text itself when it does not parse, and a float for infinite or NaN values.
inline constexpr const char doc_sqlite_decimal[] =
    "_sqlite_decimal($module, raw, /)\n--\n\n"
    "Returns the value of `raw`, a DECIMAL column's bytes: the decimal.Decimal of their UTF-8 "
    "text (bytes that are not UTF-8 read as replacement characters), the text itself when it is "
    "not a number, a float for an infinite or NaN value.";

// ---- _LoopPoster (the engine of tovralib.aio) ----------------------------------

inline constexpr const char doc_LoopPoster[] =
    "_LoopPoster(loop)\n--\n\n"
    "Hands the ends and progress reports of asynchronous calls from the worker threads to an "
    "asyncio event loop, in batches: what arrives while the loop has not run the last batch "
    "joins it. Internal to tovralib.aio.";

// By this text the future gets None for no values, the value itself for one value and a tuple for
// several; the future always comes last in args.
inline constexpr const char doc_LoopPoster_succeeded[] =
    "succeeded($self, /, *args)\n--\n\n"
    "A call's success callable; args are its values, then its future. Completes the future on "
    "the loop with None, the value, or a tuple of the values, unless it is done by then.";

// code and message become tovralib.Error(code, message); a future already done when the batch runs
// is left as it is.
inline constexpr const char doc_LoopPoster_failed[] =
    "failed($self, code, message, future, /)\n--\n\n"
    "A call's error callable: completes `future` on the loop with tovralib.Error(code, "
    "message), unless it is done by then.";

// Calls posted this way run on the loop in the order they arrived, interleaved with the
// completions of the same batch.
inline constexpr const char doc_LoopPoster_post[] =
    "post($self, callable, /, *args)\n--\n\n"
    "Calls callable(*args) on the loop, in order with the rest of the batch.";

// Runs on the loop's thread; whatever arrives before it runs joins the same batch.
inline constexpr const char doc_LoopPoster_run[] =
    "run($self, /)\n--\n\n"
    "Runs the batch that has arrived, on the loop's thread.";

}  // namespace DSX
