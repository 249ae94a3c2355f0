import { describe, expect, it, vi } from 'vitest';
import type { ScreenView } from './frame-decoding';
import { FramePictures } from './pictures.svelte';

/** Stands in for a decoded bitmap: all the store does with one is keep or close it. */
function bitmap() {
	return { width: 10, height: 10, close: vi.fn() } as unknown as ImageBitmap & { close: ReturnType<typeof vi.fn> };
}

const tick = () => new Promise<void>((resolve) => queueMicrotask(resolve));

describe('FramePictures', () => {
	it('keeps the newest picture per device and releases every one it replaces or forgets', () => {
		const pictures = new FramePictures();
		const revoke = vi.spyOn(URL, 'revokeObjectURL');
		const [first, second, third] = [bitmap(), bitmap(), bitmap()];

		pictures.receive({ op: 'picture', device: 'd1', epoch: 0, seq: 1, bitmap: first });
		pictures.receive({ op: 'picture', device: 'd2', epoch: 0, seq: 2, bitmap: second });
		const before = pictures.pictures;
		pictures.receive({ op: 'picture', device: 'd1', epoch: 0, seq: 3, blob: new Blob(['<svg/>'], { type: 'image/svg+xml' }) });
		expect(first.close).toHaveBeenCalledOnce();
		expect(pictures.pictures).not.toBe(before);
		const shown = pictures.pictures.get('d1');
		expect(shown && 'url' in shown && shown.url.startsWith('blob:')).toBe(true);

		// An older frame that decoded late does not replace a newer one.
		pictures.receive({ op: 'picture', device: 'd1', epoch: 0, seq: 2, bitmap: third });
		expect(third.close).toHaveBeenCalledOnce();
		expect(pictures.pictures.get('d1')).toBe(shown);

		pictures.forget();
		expect(pictures.pictures.size).toBe(0);
		expect(second.close).toHaveBeenCalledOnce();
		expect(revoke).toHaveBeenCalledWith(shown && 'url' in shown ? shown.url : '');

		// A picture decoded for the old address arrives after the switch.
		const late = bitmap();
		pictures.receive({ op: 'picture', device: 'd2', epoch: 0, seq: 4, bitmap: late });
		expect(late.close).toHaveBeenCalledOnce();
		expect(pictures.pictures.size).toBe(0);
		pictures.receive({ op: 'picture', device: 'd2', epoch: 1, seq: 5, bitmap: bitmap() });
		expect(pictures.pictures.get('d2')?.seq).toBe(5);
	});

	it('lets the pictures of devices that left the list go, and drops late ones of theirs', () => {
		const pictures = new FramePictures();
		const [d1, d2, d3] = [bitmap(), bitmap(), bitmap()];
		pictures.receive({ op: 'picture', device: 'd1', epoch: 0, seq: 1, bitmap: d1 });
		pictures.receive({ op: 'picture', device: 'd2', epoch: 0, seq: 2, bitmap: d2 });
		pictures.receive({ op: 'picture', device: 'd3', epoch: 0, seq: 3, unreadable: true });

		pictures.keep(['d1']);
		expect([...pictures.pictures.keys()]).toEqual(['d1']);
		expect(d2.close).toHaveBeenCalledOnce();
		expect(d1.close).not.toHaveBeenCalled();
		const kept = pictures.pictures;
		pictures.keep(['d1', 'd4']);
		expect(pictures.pictures).toBe(kept);

		// Decoded before the worker heard of the new list.
		pictures.receive({ op: 'picture', device: 'd2', epoch: 0, seq: 4, bitmap: d3 });
		expect(d3.close).toHaveBeenCalledOnce();
		expect(pictures.pictures.has('d2')).toBe(false);

		// Back on the list, its next picture shows again.
		pictures.keep(['d1', 'd2']);
		pictures.receive({ op: 'picture', device: 'd2', epoch: 0, seq: 5, bitmap: bitmap() });
		expect(pictures.pictures.get('d2')?.seq).toBe(5);
	});

	it('tells the worker of the screens at once per change: the largest per device, none once stopped', async () => {
		const pictures = new FramePictures();
		const sent: ScreenView[][] = [];
		pictures.connect((views) => sent.push(views));
		await tick();
		expect(sent).toEqual([[]]);

		// A layout switch: the old tile stops after the new ones started.
		const old = pictures.watch('d1');
		old.resize({ width: 200, height: 100 });
		await tick();
		const focus = pictures.watch('d1');
		focus.resize({ width: 899.6, height: 400 });
		const other = pictures.watch('d2');
		other.resize({ width: 300, height: 150 });
		old.stop();
		await tick();
		expect(sent.slice(1)).toEqual([
			[{ device: 'd1', width: 200, height: 100 }],
			[
				{ device: 'd1', width: 900, height: 400 },
				{ device: 'd2', width: 300, height: 150 }
			]
		]);

		focus.stop();
		other.stop();
		other.stop();
		await tick();
		expect(sent.at(-1)).toEqual([]);
		expect(sent).toHaveLength(4);
	});
});
