export const tileRules = 'one tile per device';
