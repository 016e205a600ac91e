// a small JSON reader, enough for QMP replies and events
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum json_kind { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct json_member;

struct json_value {
	json_kind kind = JSON_NULL;
	bool boolean = false;
	double number = 0;
	std::string text;   // a string's decoded bytes, or a number as written
	std::vector<json_value> items;                              // array
	std::vector<json_member> members;   // object, in order

	// member of an object by key; nullptr when absent or not an object
	const json_value *get(std::string_view key) const;
};

struct json_member {
	std::string key;
	json_value value;
};

// one complete value, surrounding white space allowed; nullopt on any error
std::optional<json_value> json_parse(std::string_view text);

// s as a JSON string literal, quotes included
std::string json_quote(std::string_view s);
