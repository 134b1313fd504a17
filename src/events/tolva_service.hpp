#pragma once

namespace splitrun {

// The event reporting client, built lazily by enable_tolva_report. The binding
// to the event library is not built yet.
class tolva_service {};

}  // namespace splitrun
