#pragma once
// The value types of the provider interface: the guarded string qv::StringA
// and the list of such strings. Header-only: every module that uses them
// compiles its own copy, and the layouts checked below are what the modules
// share.
#include <splitrun/qv_list.hpp>
#include <splitrun/qv_string.hpp>

namespace qv {

static_assert(sizeof(ListNode<StringA>) == 24, "a list node is next, previous and one string");
static_assert(offsetof(ListNode<StringA>, string) == 16, "list node layout");
static_assert(sizeof(List<StringA>) == 24, "a list is its table, its sentinel and its count");
static_assert(sizeof(ListEnum<StringA>) == 24 && sizeof(ConstListEnum<StringA>) == 24,
              "an enumerator is its table, the sentinel's address and the current node");

}  // namespace qv
