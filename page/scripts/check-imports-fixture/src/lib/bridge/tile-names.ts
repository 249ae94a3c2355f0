// Planted: the bridge reaches up into a view and into a room above it.
import Tile from '$lib/deck/sessions/Tile.svelte';
import { projectName } from '$lib/projects/project-rules';

export const tileName = (id: string) => `${Tile.name} ${projectName(id)}`;
