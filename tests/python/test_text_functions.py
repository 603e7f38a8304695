"""The module functions over text, network and machine services:
regexp_find_all, host_lookup, get_network_interfaces, get_machine_uuid,
get_system_info, hash_password and checksum.

regexp_find_all is held against Python's own re.findall over one table of
patterns and texts. Where PCRE2 and re mean different things by the same
pattern, the case sits in a second table with PCRE2's answer and the reason,
and the test checks that re really answers otherwise.
"""

import array
import os
import re
import threading

import pytest

import tovralib
import _tovralib as M
from tovralib.testing import blob, password

VECTORS = os.path.join(os.path.dirname(__file__), "..", "vectors")

NOT_TEXT = "Expected 'str' or 'unicode' object"

# Every line ending PCRE2 knows: LF, CR, CRLF, VT, FF, NEL, LS, PS.
LINES = "l1\nl2\rl3\r\nl4\x0bl5\x0cl6\x85l7\u2028l8\u2029l9"

SAME_AS_RE = [
    # no groups
    ("abc", "xabcyabc"),
    ("[0-9]+", "a1b22c333"),
    ("colou?r", "color colour colouur"),
    ("a|bc|d", "abcd bcda"),
    ("x", "no match here"),
    # one group, more groups, groups that take no part
    ("a(b)", "xabcyabc"),
    ("a(b)(c)", "xabcyabc"),
    (r"(\w+)@(\w+)\.com", "joe@example.com, ann@test.com"),
    ("(a)|(b)", "abba"),
    ("a(x)?", "a ax a"),
    ("(?:a)(b)", "abab"),
    (r"(.)\1", "aabbcd"),
    ("(a)(b)(c)(d)(e)(f)(g)(h)", "abcdefgh abcdefgh"),
    # Unicode
    ("è", "caffè perché"),
    ("aa", "aaaaa"),
    ("€", "caffè"),             # beyond the one-byte form of the text
    ("€", "1€ 2€"),
    ("perché più", "perché più perché più"),
    ("[àèéìòù]+", "città perché più"),
    ("caf.", "café cafè caf"),
    ("..", "日本語テキスト"),
    ("\U0001F600+", "a\U0001F600\U0001F600b\U0001F600"),
    ("[^a ]+", "€uro ça va"),
    ("(?i)CITTÀ", "città Città"),
    ("(é)(ü)?", "éü é"),
    # groups before and after the match itself
    ("(?<=(é.))x", "éax éb x éçx"),
    ("(.)(?=(..))", "日本語€x"),
    ("(€)|(\U0001F600)", "a€\U0001F600b€"),
    # line endings matched literally, or by a dot that takes everything
    ("\r\n|\n|\r", "a\r\nb\nc\rd"),
    ("[\r\n\x0b\x0c\x85\u2028\u2029]", LINES),
    ("(?s)l1.l2", LINES),
    ("(?m)^l1$", LINES),
    ("\u2028", LINES),
    # zero-length matches: the walk moves on by one character
    ("x*", "ab"),
    ("b*", "abb c"),
    ("a*?", "aa"),
    ("", "héllo"),
    ("", ""),
    ("x*", ""),
    (r"\b", "ab cd"),
    ("(?=a)", "banana"),
    ("(?<=a)", "banana"),
    ("^", "ab"),
    ("$", "ab"),
    ("$", "a\nb\n"),
    ("(a)|", "aba"),
    ("(a|)", "aba"),
    ("", "\U0001F600é"),
    (r"\d*", "12ab3"),
]

# (pattern, text, PCRE2's answer, why re answers otherwise)
PCRE2_DIFFERS = [
    ("l\\d.", LINES, [],
     "a dot matches no line ending of any kind in PCRE2; in re it only skips LF"),
    ("(?m)^l\\d$", LINES, ["l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"],
     "^ and $ see every kind of line ending in PCRE2, only LF in re"),
    ("(?m)^\\w", "a\rb\r\nc", ["a", "b", "c"],
     "a line may end with CR in PCRE2"),
    ("a$", "a\r", ["a"],
     "$ also matches before a final CR"),
    ("a$", "a\u2028", ["a"],
     "$ also matches before a final LS"),
    ("\\w+", "città è", ["citt"],
     "\\w is ASCII-only in PCRE2 (no Unicode properties); re's str patterns use Unicode"),
    ("\\W+", "città è", ["à è"],
     "\\W matches non-ASCII letters in PCRE2"),
    ("\\d", "x\u0663y", [],
     "\\d is ASCII-only in PCRE2"),
    ("\\s", "a\xa0b\x85c", [],
     "\\s is ASCII-only in PCRE2"),
    ("\\b", "è a", ["", ""],
     "word boundaries follow the ASCII \\w in PCRE2"),
    ("[[:alpha:]]+", "città", ["citt"],
     "PCRE2 has POSIX classes (ASCII); re reads [[:alpha:]] as a set of characters"),
]


@pytest.mark.parametrize("pattern,text", SAME_AS_RE)
def test_find_all_agrees_with_re(pattern, text):
    expected = re.findall(pattern, text)
    assert M.regexp_find_all(pattern, text) == expected
    encoded = text.encode()
    if b"\0" not in encoded:
        assert M.regexp_find_all(pattern.encode(), encoded) == expected
        assert M.regexp_find_all(pattern, bytearray(encoded)) == expected
        assert M.regexp_find_all(pattern, memoryview(encoded)) == expected


@pytest.mark.filterwarnings("ignore:Possible nested set")
@pytest.mark.parametrize("pattern,text,pcre2,why", PCRE2_DIFFERS)
def test_find_all_where_pcre2_differs_from_re(pattern, text, pcre2, why):
    assert M.regexp_find_all(pattern, text) == pcre2, why
    assert re.findall(pattern, text) != pcre2, "no longer a difference: " + why


def test_find_all_texts_of_every_kind():
    # bytes end at their first zero byte; str and other buffers do not
    assert M.regexp_find_all("b", b"ab\0b") == ["b"]
    assert M.regexp_find_all("b", "ab\0b") == ["b", "b"]
    assert M.regexp_find_all("b", bytearray(b"ab\0b")) == ["b", "b"]
    assert M.regexp_find_all("\0", "a\0b") == ["\0"]
    assert M.regexp_find_all(b"a\0ignored", "a") == ["a"]
    assert M.regexp_find_all("a", array.array("b", b"xaa")) == ["a", "a"]
    for not_text in (12, None, 1.5, ["a"], memoryview(b"abcdef")[::2]):
        with pytest.raises(ValueError, match=re.escape(NOT_TEXT)):
            M.regexp_find_all("a", not_text)
    with pytest.raises(ValueError, match=re.escape(NOT_TEXT)):
        M.regexp_find_all(12, "a")
    with pytest.raises(UnicodeEncodeError):
        M.regexp_find_all("a", "a\ud800")
    with pytest.raises(TypeError):
        M.regexp_find_all("a")
    # keyword arguments are ignored
    assert M.regexp_find_all("a", "aa", flags=1) == ["a", "a"]


@pytest.mark.parametrize("text,offset", [
    (b"ab\xc3", 2),
    (b"\xff", 0),
    (b"ok \xed\xa0\x80", 3),  # an encoded surrogate
    (b"\xc0\x80", 0),         # an overlong form
])
def test_find_all_refuses_text_that_is_not_utf8(text, offset):
    for kind in (bytes, bytearray):
        with pytest.raises(ValueError, match="not valid UTF-8 .at byte %d" % offset):
            M.regexp_find_all(".", kind(text))


@pytest.mark.parametrize("pattern,message", [
    ("(abc", "missing closing parenthesis"),
    ("a[b", "missing terminating ] for character class"),
    ("*a", "quantifier does not follow a repeatable item"),
    (b"ab\xc3", "UTF-8 error"),
])
def test_a_pattern_that_does_not_compile_raises_value_error(pattern, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        M.regexp_find_all(pattern, "abc")


def test_limits_end_in_an_error_not_a_hang_or_a_short_list():
    # catastrophic backtracking runs into PCRE2's match limit
    with pytest.raises(tovralib.Error) as info:
        M.regexp_find_all(r"(a+)+$", "a" * 40 + "!")
    assert info.value.code == 501
    # a match needs more entries than a search can return
    with pytest.raises(tovralib.Error) as info:
        M.regexp_find_all("(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi")
    assert info.value.code == 501
    # deep but linear: more than the JIT's stack, handled by the interpreter
    assert M.regexp_find_all("(x|y)*$", "x" * 200000) == ["x", ""]


def test_find_all_over_long_texts_and_many_matches():
    text = "word1 word22 " * 5000
    assert M.regexp_find_all(r"word(\d+)", text) == re.findall(r"word(\d+)", text)
    # more matches than one release of the interpreter lock searches
    assert len(M.regexp_find_all("o", text)) == 10000


def test_find_all_from_many_threads_at_once():
    texts = ["%d-é-%d " % (i, i * 7) * 200 for i in range(8)]
    pattern = r"(\d+)-é-(\d+)"
    results = [None] * len(texts)

    def work(i):
        for _ in range(5):
            results[i] = M.regexp_find_all(pattern, texts[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(texts))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [re.findall(pattern, text) for text in texts]


def test_host_lookup_on_loopback():
    assert M.host_lookup("localhost") in ("127.0.0.1", "::1")
    assert M.host_lookup(b"localhost") in ("127.0.0.1", "::1")
    assert M.host_lookup("127.0.0.1") != ""
    assert M.host_lookup(address="") == ""
    assert M.host_lookup("-not a name") == "-not a name"
    with pytest.raises(ValueError, match=re.escape(NOT_TEXT)):
        M.host_lookup(127)


def test_network_interfaces():
    interfaces = M.get_network_interfaces("ignored", too=1)
    assert isinstance(interfaces, tuple)
    assert 0 < len(interfaces) <= 32
    for nic in interfaces:
        assert set(nic) == {"name", "mac", "address", "netmask", "broadcast", "features"}
        assert isinstance(nic["name"], str)
        assert isinstance(nic["mac"], bytes) and len(nic["mac"]) == 6
        assert isinstance(nic["features"], int)
    loopback = [nic for nic in interfaces if nic["address"] == "127.0.0.1"]
    assert len(loopback) == 1
    assert loopback[0]["netmask"] == "255.0.0.0"
    assert loopback[0]["mac"] == bytes(6)
    assert loopback[0]["features"] & 8  # the loopback flag


@pytest.mark.parametrize("data", [
    b"",
    b"\x05",
    bytes(range(256)) * 3,
    b"\xff" * 1001,
    bytearray(b"abcdefghijk"),
])
def test_checksum_matches_the_wire_peer(data):
    assert M.checksum(data) == blob.checksum(data)
    assert M.checksum(memoryview(data)) == blob.checksum(data)


def test_checksum_of_other_buffers():
    numbers = array.array("i", range(1000))
    assert M.checksum(numbers) == blob.checksum(numbers.tobytes())
    assert M.checksum(callback=b"\x05") == 5
    with pytest.raises(TypeError):
        M.checksum(12)
    with pytest.raises(BufferError):
        M.checksum(memoryview(b"abcdef")[::2])


def password_cases():
    with open(os.path.join(VECTORS, "passwords.txt"), encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            name, raw, hashed = line.rstrip("\n").split("\t")
            yield pytest.param(b"" if raw == "-" else bytes.fromhex(raw), hashed, id=name)


@pytest.mark.parametrize("raw,hashed", password_cases())
def test_hash_password_gives_the_form_the_server_compares(raw, hashed):
    assert password.hash_password(raw) == hashed
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = None
    if text is not None:
        assert M.hash_password(text) == hashed
        assert M.hash_password(password=text) == hashed
    if b"\0" not in raw:
        assert M.hash_password(raw) == hashed
    else:
        # bytes end at their first zero byte, as every text argument
        assert M.hash_password(raw) == password.hash_password(raw.split(b"\0")[0])


def test_hash_password_refuses_what_is_not_text():
    for not_text in (None, 12, bytearray(b"pw")):
        with pytest.raises(ValueError, match=re.escape(NOT_TEXT)):
            M.hash_password(not_text)


@pytest.mark.parametrize("setting,expected", [
    ("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
    ("not a uuid", "00000000-0000-0000-0000-000000000000"),
])
def test_machine_uuid_from_the_environment(python_run, setting, expected):
    result = python_run("import tovralib, _tovralib; print(_tovralib.get_machine_uuid())",
                        env={"TOVRA_MACHINE_UUID": setting})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == expected


def test_machine_uuid_is_stable():
    first = M.get_machine_uuid()
    assert re.fullmatch(r"[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}", first)
    assert M.get_machine_uuid() == first


def test_system_info_describes_the_running_kernel():
    info = M.get_system_info()
    assert info.startswith("Linux ")
    assert info.endswith(" (kernel %s), x86, 64 bit" % os.uname().release)
    assert M.get_system_info() == info


# ---- the environment's locale, as monetary decimals show it

def has_locale(name):
    import locale
    previous = locale.setlocale(locale.LC_NUMERIC)
    try:
        locale.setlocale(locale.LC_NUMERIC, name)
    except locale.Error:
        return False
    locale.setlocale(locale.LC_NUMERIC, previous)
    return True


@pytest.mark.parametrize("lang,text", [
    ("it_IT.UTF-8", "1.234.567,80"),
    ("C", "1.234.567.80"),  # no thousands separator in C: "." stands in
])
def test_monetary_decimals_follow_the_environments_locale(python_run, lang, text):
    if not has_locale(lang):
        pytest.skip("the %s locale is missing" % lang)
    result = python_run("import tovralib; print(tovralib.Decimal('1234567.8').format(monetary=1))",
                        env={"LANG": lang, "LC_ALL": ""})
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == text
