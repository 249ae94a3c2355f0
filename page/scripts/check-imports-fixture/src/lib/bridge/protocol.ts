export interface Device {
	id: string;
}
