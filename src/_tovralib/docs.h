// Docstrings of the module, its functions and its types.
#pragma once

namespace DSX {

inline constexpr const char doc_module[] = "tovralib support module";

inline constexpr const char doc_lock[] = "lock()\n\nAcquires the global DSX threads lock.";
inline constexpr const char doc_unlock[] = "unlock()\n\nReleases the global DSX threads lock.";
inline constexpr const char doc_cleanup[] = "_cleanup()\n\nCleanup resources.";
inline constexpr const char doc_check_all[] =
    "_check_all(ids) -> Returns true if all elements of array ids are non-zero.";

inline constexpr const char doc_Decimal[] = "Decimal objects";
inline constexpr const char doc_Decimal_format[] =
    "format(precision=-1, width=0, sep=0, padzero=0, monetary=0) -> str\n\n"
    "Returns the value as text. precision is the number of decimals (-1 keeps the\n"
    "value's own; more decimals are cut towards minus infinity). width pads the text\n"
    "on the left to that many characters, with zeros when padzero is true, else with\n"
    "spaces. monetary (or sep, unless padzero) writes the locale's separators.";
inline constexpr const char doc_Decimal_round[] =
    "round(value=1) -> Decimal\n\n"
    "Returns the multiple of value nearest to this number, ties away from zero.";
inline constexpr const char doc_Decimal_floor[] =
    "floor(value=1) -> Decimal\n\n"
    "Returns the largest multiple of value not above this number.";
inline constexpr const char doc_Decimal_ceil[] =
    "ceil(value=1) -> Decimal\n\n"
    "Returns the smallest multiple of value not below this number.";
inline constexpr const char doc_Decimal_multiply[] =
    "multiply(other, value=1, mode=1) -> Decimal\n\n"
    "Returns the product with other brought to a multiple of value: mode 1 rounds,\n"
    "2 floors, 3 ceils, 0 leaves the product as it is.";
inline constexpr const char doc_Decimal_divide[] =
    "divide(other, value=1, mode=1) -> Decimal\n\n"
    "Returns the quotient by other brought to a multiple of value: mode 1 rounds,\n"
    "2 floors, 3 ceils, 0 leaves the quotient as it is.";
inline constexpr const char doc_Decimal_copy[] = "__copy__() -> Decimal\n\nReturns a copy.";
inline constexpr const char doc_Decimal_deepcopy[] =
    "__deepcopy__(memo) -> Decimal\n\nReturns a copy.";
inline constexpr const char doc_Decimal_reduce[] =
    "__reduce__() -> tuple\n\nPickling support: the type and the value's text.";
inline constexpr const char doc_Decimal_round_digits[] =
    "__round__(digits=0) -> Decimal\n\n"
    "Returns the number rounded to digits decimals, ties away from zero.";
inline constexpr const char doc_Decimal_set_locale[] =
    "set_locale(lang)\n\nRecords lang as the module's language name.";

// The type's own text is fixed; what a timeout bounds is told by each method's text and the stub.
inline constexpr const char doc_Client[] = "Client objects";
inline constexpr const char doc_Deferred[] = "Deferred objects";
inline constexpr const char doc_JSONEncoder[] = "JSONEncoder objects";
inline constexpr const char doc_JSONEncoder_write[] =
    "write(object)\n\nWrites a bool/int/long/float/Decimal/string/date/datetime to the stream";
inline constexpr const char doc_JSONEncoder_start_map[] =
    "start_map()\n\nStarts a new mapping in the stream";
inline constexpr const char doc_JSONEncoder_end_map[] =
    "end_map()\n\nEnds current mapping in the stream";
inline constexpr const char doc_JSONEncoder_start_array[] =
    "start_array()\n\nStarts a new array in the stream";
inline constexpr const char doc_JSONEncoder_end_array[] =
    "end_array()\n\nEnds current array in the stream";
inline constexpr const char doc_JSONEncoder_generate[] =
    "generate()\n\nReturns currently generated output and clear internal buffer";
inline constexpr const char doc_JSONEncoder_reset[] =
    "reset()\n\nResets encoder so a new file can be generated";

inline constexpr const char doc_JSONDecoder[] = "JSONDecoder objects";
inline constexpr const char doc_JSONDecoder_read[] =
    "read(object)\n\nMethod called when a bool/int/long/float/Decimal/string/date/datetime is "
    "parsed from the stream";
inline constexpr const char doc_JSONDecoder_read_key[] =
    "read_key(str)\n\nMethod called when a mapping key is parsed from the stream";
inline constexpr const char doc_JSONDecoder_start_map[] =
    "start_map()\n\nMethod called when a mapping start is parsed from the stream";
inline constexpr const char doc_JSONDecoder_end_map[] =
    "end_map()\n\nMethod called when a mapping end is parsed from the stream";
inline constexpr const char doc_JSONDecoder_start_array[] =
    "start_array()\n\nMethod called when an array start is parsed from the stream";
inline constexpr const char doc_JSONDecoder_end_array[] =
    "end_array()\n\nMethod called when an array end is parsed from the stream";
inline constexpr const char doc_JSONDecoder_parse[] = "parse(text)\n\nParses given text";
inline constexpr const char doc_JSONDecoder_complete_parse[] =
    "complete_parse()\n\nEnds parsing session, parsing any remaining buffered data";
inline constexpr const char doc_JSONDecoder_set_filename[] =
    "set_filename(str)\n\nSets current filename for error reporting";
inline constexpr const char doc_JSONDecoder_get_parse_position[] =
    "get_parse_position()\n\nGets current parser position";

// ---- XML helpers and named semaphores ----
inline constexpr const char doc_load_xml[] =
    "load_xml(str) -> dict\n\nLoads XML from given (unicode) string and returns a corresponding "
    "dictionary object.";
inline constexpr const char doc_save_xml[] =
    "save_xml(dict) -> str\n\nConverts given dictionary object in XML form and returns it as an "
    "(unicode) string.";
inline constexpr const char doc_apply_stylesheet[] =
    "_apply_stylesheet(xml, xslt) -> str\n\nApplies given xslt transform to xml (both specified "
    "as strings) and returns transform result.";
inline constexpr const char doc_NamedSemaphore[] = "NamedSemaphore objects";
inline constexpr const char doc_NamedSemaphore_acquire[] = "acquire()\n\nAcquires semaphore";
inline constexpr const char doc_NamedSemaphore_release[] = "release()\n\nReleases semaphore";
inline constexpr const char doc_NamedSemaphore_enter[] =
    "__enter__()\n\nContext manager enter, acquires semaphore";
inline constexpr const char doc_NamedSemaphore_exit[] =
    "__exit__()\n\nContext manager exit, releases semaphore";

// Text, network and machine functions.
inline constexpr const char doc_host_lookup[] =
    "host_lookup(str) -> str\n\nPerforms a forward or reverse DNS lookup given an IP/host name.";
inline constexpr const char doc_get_network_interfaces[] =
    "get_network_interfaces() -> tuple\n\n"
    "Returns a list of dicts holding informations on all the available network interfaces.";
inline constexpr const char doc_get_machine_uuid[] =
    "get_machine_uuid() -> str\n\nGets machine unique UUID.";
inline constexpr const char doc_get_system_info[] =
    "get_system_info() -> str\n\nGets informations on the operating system.";
inline constexpr const char doc_hash_password[] =
    "hash_password(password) -> str\n\nReturns the hashed version of given plain password.";
inline constexpr const char doc_checksum[] =
    "checksum(buffer) -> int\n\nComputes a fast checksum of a buffer.";
inline constexpr const char doc_regexp_find_all[] =
    "regexp_find_all(pattern, text) -> list(tuple)\n\n"
    "Performs a regular expression findall operation optimized for multithreading.";

// System services, timers, power events and the interpreter timeout.
inline constexpr const char doc_get_application_log_path[] =
    "get_application_log_path() -> str\n\n"
    "Returns the user log path concatenated with the application name.";
inline constexpr const char doc_start_timer[] =
    "start_timer(seconds, callback, userdata) -> Deferred\n\n"
    "Starts a timer, so that callback gets called after specified amount of seconds. "
    "Returns a cancellable Deferred object.";
inline constexpr const char doc_set_power_callbacks[] =
    "set_power_callbacks(suspend, resume)\n\nSets callbacks for suspend/resume system events.";
inline constexpr const char doc_set_process_foreground[] =
    "_set_process_foreground(foreground)\n\nSets process foreground status.";
inline constexpr const char doc_set_interpreter_timeout[] =
    "set_interpreter_timeout(timeout) -> int\n\n"
    "Sets new interpreter timeout and returns previous one or None.";
inline constexpr const char doc_get_interpreter_timeout[] =
    "get_interpreter_timeout() -> int\n\n"
    "Returns the currently set interpreter timeout or None.";
inline constexpr const char doc_get_interpreter_time_left[] =
    "get_interpreter_time_left() -> int\n\n"
    "Returns the current time left for interpreter timeout or None.";
inline constexpr const char doc_Deferred_pending[] = "Pending Deferred status";
inline constexpr const char doc_Deferred_executed[] = "Executed Deferred status";
inline constexpr const char doc_Deferred_aborted[] = "Aborted Deferred status";
inline constexpr const char doc_Deferred_cancel[] =
    "Cancels this Deferred, setting 'aborted' attribute to True.";

// ---- Client, Deferred and the idle callback ---------------------------------
// Every Client method that sends a request also takes success, error,
// progress, userdata and timeout; a success callable selects the
// asynchronous form, which returns a Deferred.
inline constexpr const char doc_set_default_idle_callback[] =
    "set_default_idle_callback(callback)\n\n"
    "Sets the default callback to be issued during client sync operations.";

// The rule of every timeout of a call that waits for a server's reply.
#define DSX_DOC_TIMEOUT                                                                   \
  "\n\ntimeout: milliseconds to wait for a sign of life from the server (its reply, or "  \
  "a PING while it works; 0: the connection's default); the call then ends with error 4. " \
  "Each PING starts the wait afresh: a server that keeps sending PINGs holds the call."

inline constexpr const char doc_Client_list_servers[] =
    "list_servers(timeout=5000, port=0, success=None, error=None, progress=None, "
    "userdata=None) -> tuple\n\n"
    "Looks for servers on the local network; returns one dictionary per server found.";
inline constexpr const char doc_Client_connect[] =
    "connect(server=None, host, port=0, options=None, timeout=30000, ...) -> dict\n\n"
    "Opens a session with a server (a dictionary from list_servers, or host and port); "
    "returns the server's connection information.";
inline constexpr const char doc_Client_disconnect[] =
    "disconnect()\n\nCloses the session with the server.";
inline constexpr const char doc_Client_get_id[] =
    "get_id() -> int\n\nReturns the client id the server assigned to this session.";
inline constexpr const char doc_Client_get_connection_info[] =
    "get_connection_info() -> dict or None\n\n"
    "Returns the connection information with the open database and the authenticated "
    "user, or None when not connected.";
inline constexpr const char doc_Client_execute[] =
    "execute(command, data=None, timeout=10000, success=None, error=None, progress=None, "
    "idle=None, userdata=None) -> dict\n\n"
    "Executes a server command with the parameters in data; returns the whole reply."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_interrupt[] =
    "interrupt()\n\nAsks the server to stop every pending operation of this client.";
inline constexpr const char doc_Client_authenticate[] =
    "authenticate(username, password, ..., new_password=None) -> dict\n\n"
    "Authenticates a user, optionally changing the password; returns the user's "
    "information."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_get_data_dictionary[] =
    "get_data_dictionary(...) -> dict\n\nReturns the data dictionary of the open database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_list_drivers[] =
    "list_drivers(configured=True, ...) -> list\n\nReturns the server's database drivers."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_list_databases[] =
    "list_databases(driver=None, quick=True, ...) -> dict\n\n"
    "Returns the databases of one driver, or of every driver, by driver."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_create_database[] =
    "create_database(password, driver, name, desc='', ...) -> str\n\n"
    "Creates a database; returns its UUID."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_open_database[] =
    "open_database(driver, name, ...) -> dict\n\n"
    "Opens a database for this session; returns its information."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_close_database[] =
    "close_database(backup=False, ...)\n\nCloses the open database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_upgrade_database[] =
    "upgrade_database(password, driver, name, ...) -> (log, old_version, new_version)\n\n"
    "Upgrades a database to the server's data version."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_delete_database[] =
    "delete_database(password, driver, name, delete_cloud_data=None, ...)\n\n"
    "Deletes a database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_query_database[] =
    "query_database(query, native=False, full_column_names=False, collapse_blobs=False, "
    "...) -> (affected_rows, column_names, rows)\n\n"
    "Runs a query on the open database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_backup_database[] =
    "backup_database(password, backupName, driver='', name='', auto=True, overwrite=False, "
    "position=0, storeindex=False, ...)\n\nBacks up a database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_restore_database[] =
    "restore_database(password, backupName, driver='', name='', changeUUID=1, overWrite=0, "
    "position=0, restoreindex=1, ...)\n\nRestores a database from a backup."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_list_backups[] =
    "list_backups(position=0, ...) -> list\n\nReturns the backups kept at a position."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_delete_backup[] =
    "delete_backup(password, backupName, position, ...)\n\n"
    "Deletes one backup, or each of a list of backups."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_optimize_database[] =
    "optimize_database(password, driver='', name='', ...)\n\nOptimizes a database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_repair_database[] =
    "repair_database(password, driver='', name='', output='', ...)\n\nRepairs a database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_index_database[] =
    "index_database(password, driver='', name='', reset=False, run=True, ...)\n\n"
    "Rebuilds or runs the full-text index of a database."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_list_clients[] =
    "list_clients(full=False, any=False, ...) -> list\n\n"
    "Returns the clients connected to the server."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_get_client_info[] =
    "get_client_info(id, ...) -> dict\n\n"
    "Returns the information of a connected client (numeric id or session id)."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_kill_client[] =
    "kill_client(id, password, ...)\n\nDisconnects a client from the server."
    DSX_DOC_TIMEOUT;
inline constexpr const char doc_Client_full_text_search[] =
    "full_text_search(text, limit=0, ...) -> list\n\n"
    "Searches the full-text index of the open database; returns the hits."
    DSX_DOC_TIMEOUT;

// ---- Client context manager, Deferred waiting, reprs, row factory, Decimal
// conversions and formatting ---------------------------------------------------

inline constexpr const char doc_Client_enter[] =
    "__enter__($self, /)\n--\n\n"
    "Returns the client itself, for 'with Client() as client:'.";
inline constexpr const char doc_Client_exit[] =
    "__exit__($self, exc_type, exc_value, traceback, /)\n--\n\n"
    "Disconnects the client at the end of a 'with' block, however the block ends;\n"
    "an exception that ended it goes on.\n\n"
    "exc_type, exc_value, traceback: the exception that ended the block, or None.";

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
inline constexpr const char doc_Deferred_exception[] =
    "exception($self, /, timeout=None)\n--\n\n"
    "Waits as result() does and returns the exception result() would raise, or\n"
    "None when the call succeeded.\n\n"
    "timeout: seconds to wait at most, or None to wait as long as it takes;\n"
    "TimeoutError when it passes first.";
inline constexpr const char doc_Deferred_done[] =
    "done($self, /)\n--\n\n"
    "True once the call has ended (its success or error callable has returned),\n"
    "or the timer has fired or was cancelled.";
inline constexpr const char doc_Deferred_add_done_callback[] =
    "add_done_callback($self, fn, /)\n--\n\n"
    "Calls fn(deferred) once when the call ends, on the worker thread that ends it,\n"
    "after the success or error callable; at once, on this thread, when it has\n"
    "already ended. What fn raises is printed to standard error. Callables still\n"
    "waiting when the module shuts down are not called.\n\n"
    "fn: a callable taking the Deferred.";

inline constexpr const char doc_Client_row_factory[] =
    "How query_database makes its rows, in both forms: None (the default) for a\n"
    "list of values per row, or a callable row_factory(column_names) returning\n"
    "make_row, which is called as make_row(values) for each row (values: the list\n"
    "of the row's values) and returns the row. A call takes the factory set when\n"
    "it starts. Also the keyword Client(row_factory=...).";

inline constexpr const char doc_Decimal_to_decimal[] =
    "to_decimal($self, /)\n--\n\n"
    "Returns the same value as the standard library's decimal.Decimal, exactly:\n"
    "decimal.Decimal(str(self)). The other way, Decimal(a_decimal_Decimal) is exact\n"
    "too (OverflowError beyond 38 significant digits).";
inline constexpr const char doc_Decimal_format_spec[] =
    "__format__($self, format_spec, /)\n--\n\n"
    "Formats the value for format() and f-strings exactly as the standard library's\n"
    "decimal formats the same value (self.to_decimal()), under its current context's\n"
    "rounding: f'{d:.2f}', f'{d:,.2f}', f'{d:>12}'.\n\n"
    "format_spec: a format specification of the decimal module, as a str.";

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

}  // namespace DSX
