// The address under which the server hands out a file of the preview cache: the absolute path
// percent-encoded as one segment (its slashes too), so that no character of a file name can
// end the path or start a query or fragment.
export function convertFileSrc(path: string): string {
  return `/asset/${encodeURIComponent(path)}`;
}
