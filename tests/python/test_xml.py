"""load_xml, save_xml and _apply_stylesheet: round trips of every value kind,
the written form, lenient reads, error texts, hostile documents and
stylesheets, and threads using them at once."""
import datetime as dt
import math
import os
import threading

import pytest

import tovralib
from _tovralib import Decimal as D
from _tovralib import _apply_stylesheet, load_xml, save_xml


def stylesheet(body, output="text", extra=""):
    return ('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"'
            f'{extra}><xsl:output method="{output}"/><xsl:template match="/">{body}'
            '</xsl:template></xsl:stylesheet>')


# ---------------------------------------------------------------- round trips

ROUND_TRIPS = [
    # (value saved, value loaded back)
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-5_000_000_000, -5_000_000_000),
    (2**63 - 1, 2**63 - 1),
    (-2**63, -2**63),
    (D("1.50"), D("1.5")),
    (D("-12345678901234567890.123456789012345678"), D("-12345678901234567890.123456789012345678")),
    (D("0.000000000000000000000000000001"), D("0.000000000000000000000000000001")),
    (0.1, 0.1),
    (3.141592653589793, 3.141592653589793),
    (1e300, 1e300),
    (5e-324, 5e-324),
    (float("-inf"), float("-inf")),
    (dt.datetime(2024, 2, 29, 13, 45, 7, 9000), dt.datetime(2024, 2, 29, 13, 45, 7, 9000)),
    (dt.datetime(2024, 2, 29, 13, 45, 7, 9999), dt.datetime(2024, 2, 29, 13, 45, 7, 9000)),
    (dt.date(1900, 1, 1), dt.date(1900, 1, 1)),
    (dt.date(9999, 12, 31), dt.date(9999, 12, 31)),
    (dt.time(23, 59, 59, 999000), dt.time(23, 59, 59, 999000)),
    (dt.time(0, 0), dt.time(0, 0)),
    ("", ""),
    ("a <b> & \"c\" 'd' ]]> &amp; \u00e8 \U0001F600", "a <b> & \"c\" 'd' ]]> &amp; \u00e8 \U0001F600"),
    ("inner  blanks\tand\r\nlines", "inner  blanks\tand\r\nlines"),
    ("  surrounding blanks  ", "surrounding blanks"),
    (b"", b""),
    (bytes(range(256)), bytes(range(256))),
    (bytearray(b"\x00\x01"), b"\x00\x01"),
    ([], []),
    ({}, {}),
    ((1, "x"), [1, "x"]),
    ([1, [2, [3, {}]], {"k": [None]}], [1, [2, [3, {}]], {"k": [None]}]),
]


@pytest.mark.parametrize("saved, loaded", ROUND_TRIPS, ids=[repr(s)[:40] for s, _ in ROUND_TRIPS])
def test_every_value_kind_round_trips(saved, loaded):
    back = load_xml(save_xml({"value": saved}))
    assert back == {"value": loaded}
    assert type(back["value"]) is type(loaded)
    if isinstance(loaded, float):
        assert math.copysign(1, back["value"]) == math.copysign(1, loaded)


def test_keys_and_order_come_back_exactly():
    original = {"": 1, "a<b&\"c\"'d' \t\n\r\u00e8": 2, "Key": 3, "key": 4, "z": 5, "a": 6}
    back = load_xml(save_xml(original))
    assert back == original
    assert list(back) == list(original)


def test_nan_and_negative_zero():
    back = load_xml(save_xml({"nan": float("nan"), "zero": -0.0}))
    assert math.isnan(back["nan"])
    assert math.copysign(1, back["zero"]) == -1


def test_the_written_form():
    text = save_xml({"a": 1, "n": None, "l": ["x"], "t": True})
    assert text == ('<?xml version="1.0" encoding="UTF-8"?>\n'
                    "<table>\n"
                    '  <integer name="a">1</integer>\n'
                    '  <null name="n"/>\n'
                    '  <list name="l">\n'
                    "    <text>x</text>\n"
                    "  </list>\n"
                    '  <bool name="t">true</bool>\n'
                    "</table>\n")
    assert isinstance(text, str)


# ---------------------------------------------------------------------- reads

@pytest.mark.parametrize("xml, expected", [
    ("<table/>", {}),
    ("<other/>", {}),  # the root's own name is not checked
    ("<t><INTEGER name='i'>7</INTEGER><Bool name='b'>on</Bool></t>", {"i": 7, "b": True}),
    ("<t><string name='s'> padded </string><dict name='d'/></t>", {"s": "padded", "d": {}}),
    ("<t><foo>bar</foo><nest><x>1</x></nest></t>", {"foo": "bar", "nest": {"x": "1"}}),
    ("<t><integer name='i'>12x</integer><decimal name='d'>abc</decimal><text name='after'>ok</text></t>",
     {"i": None, "d": D(0), "after": "ok"}),
    ("<t><!--c--><empty/><list name='l'><integer>1</integer><!--c--><text>2</text></list></t>",
     {"l": [1, "2"]}),
    ("<t><integer>1</integer><integer>2</integer></t>", {"integer": 2}),
    (b"<?xml version='1.0' encoding='ISO-8859-1'?><t><text name='k'>\xe8</text></t>", {"k": "\u00e8"}),
    # A str is its characters, whatever its declaration says.
    ("<?xml version='1.0' encoding='ISO-8859-1'?><t><text name='k'>\u00e8\u20ac</text></t>",
     {"k": "\u00e8\u20ac"}),
])
def test_load_xml_is_lenient(xml, expected):
    assert load_xml(xml) == expected
    assert load_xml(xml=xml) == expected


@pytest.mark.parametrize("xml, message", [
    ("", "Document is empty"),
    ("<t>", "Premature end of data"),
    ("<a></b>", "mismatch"),
    ("<t/><u/>", "Extra content"),
    ("<t><text name='a'>x</text><!--last--></t>", "malformed XML dictionary definition"),
    ("<t>just text</t>", "malformed XML dictionary definition"),
    ("<t><integer name='a'>1</integer><empty/></t>", "malformed XML dictionary definition"),
])
def test_load_xml_errors(xml, message):
    with pytest.raises(ValueError) as raised:
        load_xml(xml)
    assert message in str(raised.value)


def test_arguments_are_checked():
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        load_xml(5)
    with pytest.raises(TypeError):
        save_xml([1, 2])
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        save_xml({1: "x"})
    with pytest.raises(ValueError, match="Expected 'str' or 'unicode' object"):
        _apply_stylesheet("<r/>", None)


@pytest.mark.parametrize("value", ["bell\a", "nul\0inside", "\x1b[0m", ["x", "\x0c"], {"k": "\x01"}])
def test_texts_xml_cannot_carry_are_refused(value):
    with pytest.raises(ValueError, match="XML cannot"):
        save_xml({"v": value})
    with pytest.raises(ValueError, match="XML cannot"):
        save_xml({"key\x02": 1})


def nested(levels):
    value = "bottom"
    for _ in range(levels):
        value = {"t": value}
    return value


def test_nesting_has_one_limit_both_ways():
    # 255 dictionaries, one in the other, and the text: 256 elements, the limit.
    deepest = nested(255)
    assert load_xml(save_xml(deepest)) == deepest
    with pytest.raises(ValueError, match="too deep"):
        save_xml(nested(256))
    with pytest.raises(ValueError, match="depth"):
        load_xml("<t>" * 5000 + "</t>" * 5000)


# ---------------------------------------------------------- hostile documents

def with_attributes(count):
    """A table document whose root carries `count` attributes (the reader ignores them)."""
    attributes = "".join(' a%d="%d"' % (i, i) for i in range(count))
    return '<table%s><string name="k">v</string></table>' % attributes


@pytest.mark.parametrize("count", [257, 100000])
def test_an_element_with_too_many_attributes_is_refused(count):
    # The parser's work grows with the square of one element's attributes: such a document
    # is refused before it is parsed.
    with pytest.raises(ValueError, match="^an element has more than 256 attributes$"):
        load_xml(with_attributes(count))


def test_an_element_at_the_attribute_limit_loads():
    assert load_xml(with_attributes(256)) == {"k": "v"}


@pytest.fixture
def secret(tmp_path):
    path = tmp_path / "secret.txt"
    path.write_text("TOPSECRET")
    return path


def test_external_entities_never_read_local_files(secret, tmp_path):
    dtd = tmp_path / "entities.dtd"
    dtd.write_text(f'<!ENTITY ext SYSTEM "{secret}">')
    documents = [
        f'<!DOCTYPE t [<!ENTITY x SYSTEM "file://{secret}">]><t><text name="k">&x;</text></t>',
        f'<!DOCTYPE t [<!ENTITY % p SYSTEM "{dtd}"> %p;]><t><text name="k">&ext;</text></t>',
        f'<!DOCTYPE t SYSTEM "{dtd}"><t><text name="k">&ext;</text></t>',
    ]
    for document in documents:
        try:
            result = repr(load_xml(document))
        except ValueError as error:
            result = str(error)
        assert "TOPSECRET" not in result
        xslt = (f'<!DOCTYPE s [<!ENTITY e SYSTEM "{secret}">]>'
                + stylesheet('[&e;]<xsl:value-of select="//text"/>'))
        for xml, style in ((document, stylesheet('<xsl:value-of select="//text"/>')), ("<r/>", xslt)):
            try:
                result = _apply_stylesheet(xml, style)
            except ValueError as error:
                result = str(error)
            assert "TOPSECRET" not in result


def test_an_entity_bomb_ends_with_an_error_in_bounded_memory(python_run):
    levels = "".join(f'<!ENTITY e{i} "{f"&e{i - 1};" * 10}">' for i in range(1, 10))
    bomb = f'<!DOCTYPE t [<!ENTITY e0 "lollollol">{levels}]><t><text name="k">&e9;</text></t>'
    code = f"""
import resource
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import tovralib
import _tovralib
bomb = {bomb!r}
for call in (lambda: _tovralib.load_xml(bomb),
             lambda: _tovralib._apply_stylesheet(bomb, "<s/>"),
             lambda: _tovralib._apply_stylesheet("<r/>", bomb)):
    try:
        call()
        print("no error")
    except ValueError as error:
        print("ValueError")
"""
    result = python_run(code, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ValueError"] * 3


# ----------------------------------------------------------------- stylesheets

@pytest.mark.parametrize("xslt, output", [
    (stylesheet('<xsl:for-each select="//i">[<xsl:value-of select="."/>]</xsl:for-each>'), "[1][2]"),
    (stylesheet('<sum><xsl:value-of select="sum(//i)"/></sum>', output="xml"),
     '<?xml version="1.0"?>\n<sum>3</sum>\n'),
    (stylesheet("\u00e8\u20ac"), "\u00e8\u20ac"),
    ('<!DOCTYPE s [<!ENTITY e "entity">]>' + stylesheet("&e;"), "entity"),
])
def test_apply_stylesheet(xslt, output):
    assert _apply_stylesheet("<r><i>1</i><i>2</i></r>", xslt) == output
    assert _apply_stylesheet(xml="<r><i>1</i><i>2</i></r>", xslt=xslt) == output


@pytest.mark.parametrize("xml, xslt, message", [
    ("<r/>", stylesheet(""), "transformation error"),
    ("<r>", stylesheet(""), "Premature end of data"),
    ("<r/>", "<xsl:stylesheet", "Couldn't find end of Start Tag"),
    ("<r/>", "<notxslt/>", "not a stylesheet"),
    ("<r/>", stylesheet('<xsl:message terminate="yes">stop here</xsl:message>'), "stop here"),
])
def test_apply_stylesheet_errors(xml, xslt, message):
    with pytest.raises(ValueError) as raised:
        _apply_stylesheet(xml, xslt)
    assert str(raised.value).startswith("Error applying stylesheet: ")
    assert message in str(raised.value)


def test_stylesheets_cannot_write_or_read_files(tmp_path, secret):
    target = tmp_path / "written.txt"
    saxon = ' xmlns:saxon="http://icl.com/saxon" extension-element-prefixes="saxon"'
    for xslt in (stylesheet(f'<xsl:document href="{target}">x</xsl:document>'),
                 stylesheet(f'<saxon:output href="{target}">x</saxon:output>', extra=saxon),
                 stylesheet(f'<xsl:document href="{tmp_path}/new/written.txt">x</xsl:document>')):
        with pytest.raises(ValueError, match="Error applying stylesheet"):
            _apply_stylesheet("<r/>", xslt)
    assert sorted(os.listdir(tmp_path)) == ["secret.txt"]

    (tmp_path / "secret.xml").write_text("<s>TOPSECRET</s>")
    for href in (f"{tmp_path}/secret.xml", f"file://{tmp_path}/secret.xml"):
        try:
            result = _apply_stylesheet("<r/>", stylesheet(f"<xsl:copy-of select=\"document('{href}')\"/>"))
        except ValueError as error:
            result = str(error)
        assert "TOPSECRET" not in result


# --------------------------------------------------------------------- threads

def test_threads_load_save_and_transform_at_once():
    xslt = stylesheet('<xsl:value-of select="//integer"/>')
    failures = []

    def work(n):
        try:
            for round_ in range(100):
                value = {"n": n * 1000 + round_, "s": "x" * n, "l": [D("1.25"), None]}
                text = save_xml(value)
                assert load_xml(text) == value
                assert _apply_stylesheet(text, xslt) == str(n * 1000 + round_)
                with pytest.raises(ValueError, match="Premature end"):
                    load_xml(text[:-10])
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_the_package_offers_the_functions():
    assert tovralib.load_xml is load_xml
    assert tovralib.save_xml is save_xml
    assert load_xml.__doc__.startswith("load_xml(str) -> dict\n\n")
    assert save_xml.__doc__.startswith("save_xml(dict) -> str\n\n")
    assert _apply_stylesheet.__doc__.startswith("_apply_stylesheet(xml, xslt) -> str\n\n")
