#pragma once
// The typed reads of one translation unit, as plain function pointers: the
// helper header picks its JSON parser per unit, and the tests run the same
// cases through both choices.
#include <splitrun/typed_reads.hpp>

namespace splitrun::testing {

struct reads_api {
    const char* parser;
    std::optional<bool> (*parse_bool)(std::string_view);
    std::optional<std::int64_t> (*parse_int64)(std::string_view);
    std::optional<double> (*parse_double)(std::string_view);
    std::optional<std::string> (*parse_string)(std::string_view);
    read_result<bool> (*read_bool)(settings_provider&, const char*, bool, const read_options&);
    read_result<std::int64_t> (*read_int64)(settings_provider&, const char*, std::int64_t,
                                            const read_options&);
    read_result<double> (*read_double)(settings_provider&, const char*, double, const read_options&);
    read_result<std::string> (*read_string)(settings_provider&, const char*, std::string,
                                            const read_options&);
    read_result<std::string> (*read_json)(settings_provider&, const char*, std::string, const read_options&);
    read_result<std::string> (*read_object_text)(settings_provider&, const char*, std::string,
                                                 const read_options&);
    read_result<std::string> (*read_array_text)(settings_provider&, const char*, std::string,
                                                const read_options&);
};

// Each names the functions its own unit compiled.
reads_api reads_with_nlohmann();
reads_api reads_built_in();

}  // namespace splitrun::testing

// Expanded in the unit whose parser choice it should capture.
#define SPLITRUN_READS_API_OF_THIS_UNIT()                                                       \
    ::splitrun::testing::reads_api {                                                            \
        ::splitrun::typed_reads_parser, &::splitrun::parse_bool, &::splitrun::parse_int64,      \
            &::splitrun::parse_double, &::splitrun::parse_string, &::splitrun::read_bool,       \
            &::splitrun::read_int64, &::splitrun::read_double, &::splitrun::read_string,        \
            &::splitrun::read_json, &::splitrun::read_object_text, &::splitrun::read_array_text \
    }
