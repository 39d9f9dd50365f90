// The Content-Security-Policy both programs send with their built-in pages:
// the page's own inline script and style, its own icon, requests to its own
// origin only. A text from the API that slipped into the document as markup
// could still not load or send anything elsewhere.
#pragma once

inline constexpr char kPageCsp[] =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'";
