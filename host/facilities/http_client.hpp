#pragma once
// Placeholder: the page's HTTP client over libsoup.
