/** The text to show for a failed call: a host rejection carries the host's sentence as its message. */
export function error_message(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  return String(error);
}
