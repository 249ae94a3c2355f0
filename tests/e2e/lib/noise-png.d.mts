/** A PNG of random RGB pixels stored without compression. */
export function noisePng(width: number, height: number): Buffer;
