#pragma once
// The dashboard as HTML: the whole page, or only its <main> part, which the
// page's script fetches again every few seconds. Every text that comes from
// the store is escaped; charts are inline SVG.
#include <cstddef>
#include <string>
#include <string_view>

#include "tools/devserver/dashboard/DashboardData.h"

namespace devserver {

// How often the page refreshes itself.
constexpr int kDashboardRefreshSeconds = 5;

std::string HtmlEscape(std::string_view text);
// Says that a list drew `drawn` of its `total` rows ("" when it drew all):
// "<p class="capped">Showing 100 of 3000 event names, …</p>".
std::string Capped(std::size_t drawn, std::size_t total, const std::string& what);

std::string RenderDashboardPage(const DashboardData& data);
std::string RenderDashboardMain(const DashboardData& data);
// The page's script, served as its own file so that the page's content
// policy can forbid inline scripts.
const std::string& DashboardScript();
// The content policy sent with the page.
const char* DashboardContentPolicy();

}  // namespace devserver
