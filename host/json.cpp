/*
 * Parses JSON text into a tree of json_value by recursive descent, and quotes strings for writing
 * JSON. json_parse sets a cursor at the start of the text, read_value picks a reader by the first
 * byte, and the array and object readers call it again for what they hold. The readers share that
 * one cursor, and a false from one of them ends the whole parse, so a half-filled tree never
 * reaches the caller.
 */
#include "host/json.h"

#include <cstdlib>
#include <cstring>

// Searches in the order of the text, so the first of two equal keys wins. The pointer leads into
// this value's own members and must not outlive them.
const json_value *json_value::get(std::string_view key) const
{
	for (const auto &m : members)
		if (m.key == key)
			return &m.value;
	return nullptr;
}

// a cursor over the text; every reader returns false on malformed input
struct json_reader {
	std::string_view s;
	size_t i = 0;
	int depth = 0;
};

static bool read_value(json_reader &r, json_value &v);

static void skip_space(json_reader &r)
{
	while (r.i < r.s.size() && (r.s[r.i] == ' ' || r.s[r.i] == '\t' || r.s[r.i] == '\r' || r.s[r.i] == '\n'))
		r.i++;
}

static bool eat(json_reader &r, char c)
{
	skip_space(r);
	if (r.i < r.s.size() && r.s[r.i] == c) {
		r.i++;
		return true;
	}
	return false;
}

// The lead byte tells the length and the others carry six bits each: 0xe9 becomes 0xc3 0xa9.
static void put_utf8(std::string &out, unsigned cp)
{
	if (cp < 0x80) {
		out += (char)cp;
	} else if (cp < 0x800) {
		out += (char)(0xc0 | cp >> 6);
		out += (char)(0x80 | (cp & 0x3f));
	} else if (cp < 0x10000) {
		out += (char)(0xe0 | cp >> 12);
		out += (char)(0x80 | (cp >> 6 & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	} else {
		out += (char)(0xf0 | cp >> 18);
		out += (char)(0x80 | (cp >> 12 & 0x3f));
		out += (char)(0x80 | (cp >> 6 & 0x3f));
		out += (char)(0x80 | (cp & 0x3f));
	}
}

static bool read_hex4(json_reader &r, unsigned &cp)
{
	if (r.i + 4 > r.s.size())
		return false;
	cp = 0;
	for (int k = 0; k < 4; k++) {
		char c = r.s[r.i++];
		int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
			: c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (d < 0)
			return false;
		cp = cp << 4 | (unsigned)d;
	}
	return true;
}

static bool read_string(json_reader &r, std::string &out)
{
	if (!eat(r, '"'))
		return false;
	while (r.i < r.s.size()) {
		char c = r.s[r.i++];
		if (c == '"')
			return true;
		if (c != '\\') {
			out += c;
			continue;
		}
		if (r.i >= r.s.size())
			return false;
		char e = r.s[r.i++];
		const char *plain = "\"\\/bfnrt";
		const char *meant = "\"\\/\b\f\n\r\t";
		// strchr also matches the terminating zero, so a zero byte is kept from it here and would
		// otherwise pass as an escape.
		if (const char *p = e ? strchr(plain, e) : nullptr) {
			out += meant[p - plain];
		} else if (e == 'u') {
			unsigned cp;
			if (!read_hex4(r, cp))
				return false;
			// a surrogate pair stands for one code point
			unsigned lo;
			if (cp >= 0xd800 && cp < 0xdc00 && r.s.substr(r.i, 2) == "\\u") {
				r.i += 2;
				if (!read_hex4(r, lo) || lo < 0xdc00 || lo >= 0xe000)
					return false;
				// Each half gives ten bits: d83d and de00 make 0x10000 + 0xf400 + 0x200 = 0x1f600.
				cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
			}
			put_utf8(out, cp);
		} else {
			return false;
		}
	}
	return false;
}

static bool read_number(json_reader &r, json_value &v)
{
	size_t start = r.i;
	// Takes the longest run of number characters and leaves the judging to strtod, which must use
	// up all of it: "1-2" fails. An empty run fails too, which is how read_value rejects an
	// unknown byte.
	while (r.i < r.s.size() && r.s[r.i] && strchr("+-0123456789.eE", r.s[r.i]))
		r.i++;
	v.kind = JSON_NUMBER;
	v.text = std::string(r.s.substr(start, r.i - start));
	char *end;
	v.number = strtod(v.text.c_str(), &end);
	return !v.text.empty() && *end == 0;
}

static bool read_word(json_reader &r, std::string_view word)
{
	if (r.s.substr(r.i, word.size()) != word)
		return false;
	r.i += word.size();
	return true;
}

static bool read_array(json_reader &r, json_value &v)
{
	v.kind = JSON_ARRAY;
	if (eat(r, ']'))
		return true;
	do {
		v.items.emplace_back();
		// After a trailing comma this meets the bracket, which starts no value, and fails.
		if (!read_value(r, v.items.back()))
			return false;
	} while (eat(r, ','));
	return eat(r, ']');
}

static bool read_object(json_reader &r, json_value &v)
{
	v.kind = JSON_OBJECT;
	if (eat(r, '}'))
		return true;
	do {
		std::string key;
		if (!read_string(r, key) || !eat(r, ':'))
			return false;
		v.members.push_back({ std::move(key), json_value() });
		if (!read_value(r, v.members.back().value))
			return false;
	} while (eat(r, ','));
	return eat(r, '}');
}

static bool read_value(json_reader &r, json_value &v)
{
	skip_space(r);
	// Bounds the recursion, and with it the stack: a value inside 64 open arrays is the 65th level
	// and fails.
	if (r.i >= r.s.size() || ++r.depth > 64)
		return false;
	bool good;
	switch (r.s[r.i]) {
	case '{': r.i++; good = read_object(r, v); break;
	case '[': r.i++; good = read_array(r, v); break;
	case '"': v.kind = JSON_STRING; good = read_string(r, v.text); break;
	case 't': v.kind = JSON_BOOL; v.boolean = true; good = read_word(r, "true"); break;
	case 'f': v.kind = JSON_BOOL; good = read_word(r, "false"); break;
	case 'n': v.kind = JSON_NULL; good = read_word(r, "null"); break;
	default: good = read_number(r, v); break;
	}
	r.depth--;
	return good;
}

std::optional<json_value> json_parse(std::string_view text)
{
	json_reader r{ text };
	json_value v;
	if (!read_value(r, v))
		return std::nullopt;
	skip_space(r);
	if (r.i != text.size())
		return std::nullopt;
	return v;
}

std::string json_quote(std::string_view s)
{
	static const char hex[] = "0123456789abcdef";
	std::string out = "\"";
	// Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
	// control characters.
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c < 0x20) {
			out += "\\u00";
			out += hex[c >> 4];
			out += hex[c & 15];
		} else {
			out += (char)c;
		}
	}
	return out + "\"";
}
