// The server trades the `token` of the address it printed for a cookie and sends the page on
// to "/". Should an address with the token ever stay in the tab, it is taken out before
// anything can read the location (the analytics client reports it with every event).
export function forgetSessionToken(location: Location, history: History): void {
  const url = new URL(location.href);
  if (!url.searchParams.has("token")) return;
  url.searchParams.delete("token");
  history.replaceState(history.state, "", url.pathname + url.search + url.hash);
}
